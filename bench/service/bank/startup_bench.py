#!/usr/bin/env python3
"""Start-up and memory of `chati-server serve` with and without its index snapshot, side by side.

For one bank, in turns: a server that reads the bank whole (its snapshot folder empty) and then
writes its snapshot, and a server that maps that snapshot. For each: time until ready (it answers
the whole bank), RSS at ready and after a load of distinct questions with wrk (each URL asked
once), split into anonymous memory and mapped files; and the snapshot's size. See README.md.

With --cold: a start from a cold page cache, for each --server in turn (two builds side by side),
--rounds times: the page cache dropped (needs root), a server started on the snapshot of
--snapshot-dir (written by a first start when the folder is empty), its time to ready, then
`open_loop` at --rate distinct questions/s for the first --seconds after ready; then the same
with the page cache warm; for each, what the server read from disk during the load and the p99
of each second. Beside them, how fast `dd` reads the snapshot file from a cold page cache, the
floor of a start that reads it whole.
"""
import argparse
import csv
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "http"))
from http_bench import PathSet, distinct_paths, run_wrk  # noqa: E402
from process_figures import disk_reads  # noqa: E402


def memory_mib(pid):
    """RSS, its anonymous part and its part in mapped files, in MiB."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("Rss", "Anonymous"):
                fields[name] = int(rest.split()[0]) / 1024
    return fields["Rss"], fields["Anonymous"], fields["Rss"] - fields["Anonymous"]


def serve(args, snapshots, log_path, server_path=None):
    started = time.perf_counter()
    log = open(log_path, "w")
    server = subprocess.Popen([server_path or args.server[0], "serve", "--bank", args.bank, "--listen", "127.0.0.1:0",
                               "--snapshot-dir", snapshots, "--record-misses", "off",
                               "--rate-limit", "0"],  # the load comes from one address
                              stdout=subprocess.PIPE, stderr=log, text=True)
    line = server.stdout.readline()
    match = re.match(r"listening on http://127\.0\.0\.1:(\d+)/", line)
    if not match:
        sys.exit(f"the server did not start: {line!r}; see {log_path}")
    port = int(match.group(1))
    while urllib.request.urlopen(f"http://127.0.0.1:{port}/healthz").status != 200 or \
            b'"ok"' not in urllib.request.urlopen(f"http://127.0.0.1:{port}/healthz").read():
        time.sleep(0.01)
    return server, port, time.perf_counter() - started


def wait_for_line(log_path, text, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(log_path) as f:
            for line in f:
                if text in line:
                    return line.strip()
        time.sleep(0.1)
    return None


def drop_page_cache():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")


def load_average():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def dd_read_mib_s(path):
    """How fast dd reads `path` from a cold page cache, MiB/s."""
    drop_page_cache()
    started = time.perf_counter()
    subprocess.run(["dd", f"if={path}", "of=/dev/null", "bs=4M"], check=True, capture_output=True)
    return os.path.getsize(path) / 2**20 / (time.perf_counter() - started)


def cold_starts(args, work, questions, rng):
    open_loop = args.open_loop or os.path.join(os.path.dirname(os.path.abspath(args.server[0])), "..",
                                               "bench", "service", "http", "open_loop")
    snapshots = args.snapshot_dir or os.path.join(work, "snapshots")
    os.makedirs(snapshots, exist_ok=True)
    if not os.listdir(snapshots):
        log_path = os.path.join(work, "first.err")
        server, _, _ = serve(args, snapshots, log_path)
        written = wait_for_line(log_path, "written", 600)
        server.terminate()
        server.wait()
        if not written:
            sys.exit(f"the snapshot was not written; see {log_path}")
    snapshot = max((os.path.join(snapshots, n) for n in os.listdir(snapshots)), key=os.path.getsize)
    urls = os.path.join(work, "cold-urls.txt")
    with open(urls, "w") as f:
        f.write("\n".join(distinct_paths(questions, rng)) + "\n")
    size = os.path.getsize(snapshot) / 2**20
    print(f"bank {args.bank}; snapshot {snapshot}: {size:.0f} MiB; open_loop at {args.rate}/s for "
          f"{args.seconds} s from ready, {args.connections} connections")
    print("| round | server | ready after start | snapshot read at | p50 | p99 | max | answered / sent "
          "| generator late p99 | read from disk in the run (major faults) | p99 by second | load |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for round_number in range(args.rounds):
        print(f"| {round_number} | dd of the snapshot | | {dd_read_mib_s(snapshot):.0f} MiB/s | | | | | | | | "
              f"{load_average()} |", flush=True)
        for server_path in args.server:
            for cold in (True, False):
                if cold:
                    drop_page_cache()
                load = load_average()
                log_path = os.path.join(work, f"cold-{round_number}.err")
                server, port, ready = serve(args, snapshots, log_path, server_path)
                try:
                    read_before, faults_before = disk_reads(server.pid)
                    run = subprocess.run([open_loop, "--port", str(port), "--urls", urls, "--rate",
                                          str(args.rate), "--seconds", str(args.seconds), "--connections",
                                          str(args.connections), "--json"], capture_output=True, text=True)
                    if not run.stdout.strip():  # it exits 1, with its figures, when some were late
                        sys.exit(f"open_loop failed: {run.stderr}")
                    o = json.loads(run.stdout)
                    read_after, faults_after = disk_reads(server.pid)
                finally:
                    server.terminate()
                    server.wait()
                print(f"| {round_number} | {server_path}, {'cold' if cold else 'warm'} | {ready:.2f} s | "
                      f"{size / ready:.0f} MiB/s (whole start) | {o['p50_ms']:.2f} ms | {o['p99_ms']:.2f} ms | "
                      f"{o['max_ms']:.1f} ms | {o['ok']:,} / {o['sent']:,} | {o['wake_lag_p99_ms']:.2f} ms | "
                      f"{(read_after - read_before) / 1024:,.0f} KiB ({faults_after - faults_before}) | "
                      f"{' '.join(f'{ms:.1f}' for ms in o['p99_by_second_ms'])} ms | {load} |", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", action="append",
                        help="chati-server (default build/service/chati-server); --cold takes several")
    parser.add_argument("--bank", required=True, help="a bank file, e.g. bank_speed's")
    parser.add_argument("--questions", required=True, help="the CSV the bank was imported from")
    parser.add_argument("--distinct", type=int, default=100000, help="distinct URLs for the load")
    parser.add_argument("--duration", type=int, default=10, help="seconds of load")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--cold", action="store_true", help="starts from a cold page cache, see above")
    parser.add_argument("--snapshot-dir", help="--cold: the snapshot folder (default: one of its own)")
    parser.add_argument("--rate", type=int, default=9000, help="--cold: distinct questions/s")
    parser.add_argument("--seconds", type=int, default=10, help="--cold: seconds of load after ready")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--open-loop", help="--cold: open_loop (default: beside the first server's build)")
    args = parser.parse_args()
    args.server = args.server or ["build/service/chati-server"]
    if len(args.server) > 1 and not args.cold:
        sys.exit("only --cold compares servers")

    rng = random.Random(4)
    with open(args.questions, newline="", encoding="utf-8") as f:
        rows = [row["question"] for row in csv.DictReader(f)]
    work = tempfile.mkdtemp(prefix="chati-startup-bench-")
    snapshots = os.path.join(work, "snapshots")
    os.mkdir(snapshots)
    questions = rng.sample(rows, min(len(rows), 2 * args.distinct))
    del rows
    if args.cold:
        cold_starts(args, work, questions[:args.rate * args.seconds * 2], rng)
        shutil.rmtree(work)
        return
    loads = [PathSet(work, f"load-{i}", distinct_paths(questions[i::2], rng), args.threads) for i in range(2)]

    print(f"bank {args.bank}; load: {args.distinct:,} distinct URLs, wrk -t{args.threads} "
          f"-c{args.connections} -d{args.duration}s")
    print("| start | ready after start | RSS at ready (anon + files) | RSS after load (anon + files) | questions/s |")
    print("|---|---|---|---|---|")
    for turn, (name, load) in enumerate((("read whole", loads[0]), ("snapshot", loads[1]))):
        log_path = os.path.join(work, f"serve-{turn}.err")
        server, port, ready = serve(args, snapshots, log_path)
        try:
            at_ready = memory_mib(server.pid)
            result = run_wrk(port, args, load, pid=server.pid)
            after = memory_mib(server.pid)
            print(f"| {name} | {ready:.2f} s | {at_ready[0]:.0f} MiB ({at_ready[1]:.0f} + {at_ready[2]:.0f}) | "
                  f"{after[0]:.0f} MiB ({after[1]:.0f} + {after[2]:.0f}) | {result['rps']:,.0f} |")
            if turn == 0:
                written = wait_for_line(log_path, "written", 600)
                print(f"  {written}" if written else "  the snapshot was not written")
        finally:
            server.terminate()
            server.wait()
        if turn == 1:
            used = wait_for_line(log_path, "used:", 1)
            print(f"  {used}")
    for name in os.listdir(snapshots):
        print(f"snapshot {name}: {os.path.getsize(os.path.join(snapshots, name)) / 2**20:.0f} MiB")
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
