#!/usr/bin/env python3
"""What recording unanswered questions costs `chati-server serve`, and what /metrics costs.

In one run, over loopback HTTP with wrk (see README.md):
1. recording on against off, side by side: two servers on the same bank, one with
   --record-misses=off, measured in turns (on, off, on, off, ...) on a load where half the
   questions are the bank's own and half find nothing (each of those asked once);
2. a storm of distinct unanswered questions at full load: the memory the recorder holds (from
   /metrics) and the server's RSS, sampled every half second, against the recorder's bound;
3. /metrics scraped during that load: how long a scrape takes.
"""
import argparse
import csv
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import http.client

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_bench import PathSet, path_of, run_wrk, rss_mib, unanswerable  # noqa: E402

RECORDER_BOUND_MIB = 16  # what serve gives the recorder


def start(server, bank, log, *extra):
    process = subprocess.Popen([server, "serve", "--bank", bank, "--listen", "127.0.0.1:0",
                                "--admin-listen", "127.0.0.1:0", "--rate-limit", "0", *extra],
                               stdout=subprocess.PIPE, stderr=log, text=True)
    admin = port = None
    while port is None:
        line = process.stdout.readline()
        if not line:
            sys.exit("a server did not start")
        if m := re.match(r"admin on http://127\.0\.0\.1:(\d+)/", line):
            admin = int(m.group(1))
        if m := re.match(r"listening on http://127\.0\.0\.1:(\d+)/", line):
            port = int(m.group(1))
    return process, port, admin


def scrape(conn):
    conn.request("GET", "/metrics")
    response = conn.getresponse()
    return response.read().decode()


def sample(text, name):
    m = re.search(rf"^{name} (\S+)$", text, re.M)
    return float(m.group(1)) if m else 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", required=True)
    parser.add_argument("--bank", required=True)
    parser.add_argument("--questions", required=True, help="CSV of the bank's questions (column 'question')")
    parser.add_argument("--rounds", type=int, default=4, help="turns of each server in part 1")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--connections", type=int, default=32)
    parser.add_argument("--duration", type=int, default=8)
    args = parser.parse_args()

    rng = random.Random(18)
    with open(args.questions, newline="", encoding="utf-8") as f:
        rows = [row["question"] for row in csv.DictReader(f)]
    work = tempfile.mkdtemp(prefix="chati-misses-bench-")
    log = open(os.path.join(work, "server.log"), "w")
    # Enough URLs that none is asked twice in a run (the answer cache must not help either server).
    per_run = 150000
    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} at start")
    on, on_port, on_admin = start(args.server, args.bank, log)
    off, off_port, _ = start(args.server, args.bank, log, "--record-misses=off")
    try:
        results = {"on": [], "off": []}
        for r in range(args.rounds):
            # Turns alternate which server goes first, so that a load that drifts during a
            # round favours neither.
            turns = (("on", on_port), ("off", off_port))
            for name, port in (turns if r % 2 == 0 else turns[::-1]):
                known = [rng.choice(rows) for _ in range(per_run // 2)]  # repeats: the cache helps both alike
                paths = [path_of(q) for q in known] + [path_of(unanswerable(rng)) for _ in range(per_run // 2)]
                rng.shuffle(paths)
                result = run_wrk(port, args, PathSet(work, f"{name}-{r}", paths, args.threads))
                results[name].append(result["rps"])
                print(f"  round {r + 1}, recording {name}: {result['rps']:,.0f} requests/s, "
                      f"p99 {result['latency'].get('99')}" + (f"; {result['note']}" if "note" in result else ""))
        on_rps, off_rps = statistics.median(results["on"]), statistics.median(results["off"])
        print(f"1. half the questions unanswered: recording on {on_rps:,.0f} requests/s, off {off_rps:,.0f} "
              f"(medians of {args.rounds}); cost {(1 - on_rps / off_rps) * 100:+.1f}%")
        off.terminate()
        off.wait()

        storm_paths = [path_of(unanswerable(rng) + unanswerable(rng)) for _ in range(per_run * 2)]
        storm = PathSet(work, "storm", storm_paths, args.threads)
        held, rss, scrapes = [], [], []
        stop = threading.Event()

        def watch():
            conn = http.client.HTTPConnection("127.0.0.1", on_admin, timeout=10)
            while not stop.is_set():
                started = time.perf_counter()
                text = scrape(conn)
                scrapes.append((time.perf_counter() - started) * 1000)
                held.append(sample(text, "chati_misses_held_bytes") / 2**20)
                rss.append(rss_mib(on.pid))
                stop.wait(0.5)

        rss_before = rss_mib(on.pid)
        watcher = threading.Thread(target=watch)
        watcher.start()
        storm_args = argparse.Namespace(**{**vars(args), "duration": args.duration * 3})
        result = run_wrk(on_port, storm_args, storm)
        stop.set()
        watcher.join()
        final = scrape(http.client.HTTPConnection("127.0.0.1", on_admin, timeout=10))
        print(f"2. storm of {result['requests']:,} distinct unanswered questions at {result['rps']:,.0f} requests/s: "
              f"recorder held at most {max(held):.1f} MiB (bound {RECORDER_BOUND_MIB} MiB); RSS {rss_before:.0f} -> "
              f"max {max(rss):.0f} MiB; recorded {sample(final, 'chati_misses_recorded_total'):,.0f}, written "
              f"{sample(final, 'chati_misses_written_total'):,.0f}, dropped {sample(final, 'chati_misses_dropped_total'):,.0f}")
        scrapes.sort()
        print(f"3. /metrics during that load: {len(scrapes)} scrapes, median {statistics.median(scrapes):.2f} ms, "
              f"p90 {scrapes[int(len(scrapes) * 0.9)]:.2f} ms, max {scrapes[-1]:.2f} ms")
        print(f"load average {os.getloadavg()[0]:.2f} at the end")
    finally:
        for p in (on, off):
            if p.poll() is None:
                p.terminate()
                p.wait()
        log.close()


if __name__ == "__main__":
    main()
