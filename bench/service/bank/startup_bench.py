#!/usr/bin/env python3
"""Start-up and memory of `chati-server serve` with and without its index snapshot, side by side.

For one bank, in turns: a server that reads the bank whole (its snapshot folder empty) and then
writes its snapshot, and a server that maps that snapshot. For each: time until ready (it answers
the whole bank), RSS at ready and after a load of distinct questions with wrk (each URL asked
once), split into anonymous memory and mapped files; and the snapshot's size. See README.md.
"""
import argparse
import csv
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


def memory_mib(pid):
    """RSS, its anonymous part and its part in mapped files, in MiB."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("Rss", "Anonymous"):
                fields[name] = int(rest.split()[0]) / 1024
    return fields["Rss"], fields["Anonymous"], fields["Rss"] - fields["Anonymous"]


def serve(args, snapshots, log_path):
    started = time.perf_counter()
    log = open(log_path, "w")
    server = subprocess.Popen([args.server, "serve", "--bank", args.bank, "--listen", "127.0.0.1:0",
                               "--snapshot-dir", snapshots, "--record-misses", "off"],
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", default="build/service/chati-server")
    parser.add_argument("--bank", required=True, help="a bank file, e.g. bank_speed's")
    parser.add_argument("--questions", required=True, help="the CSV the bank was imported from")
    parser.add_argument("--distinct", type=int, default=100000, help="distinct URLs for the load")
    parser.add_argument("--duration", type=int, default=10, help="seconds of load")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--connections", type=int, default=64)
    args = parser.parse_args()

    rng = random.Random(4)
    with open(args.questions, newline="", encoding="utf-8") as f:
        rows = [row["question"] for row in csv.DictReader(f)]
    work = tempfile.mkdtemp(prefix="chati-startup-bench-")
    snapshots = os.path.join(work, "snapshots")
    os.mkdir(snapshots)
    questions = rng.sample(rows, min(len(rows), 2 * args.distinct))
    del rows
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
