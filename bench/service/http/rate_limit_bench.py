#!/usr/bin/env python3
"""What the limit per client address costs a query: distinct-question throughput with the limit
off (--rate-limit 0) and on with a budget wrk never reaches, side by side in one run.

Two servers over the same bank, one with each setting, asked in turn (off, on, off, on, ...) with
wrk over distinct URLs (none asked twice), so that a change in the machine's load falls on both.
See README.md.
"""
import argparse
import csv
import os
import random
import re
import subprocess
import sys
import tempfile
import shutil
import signal

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from http_bench import PathSet, distinct_paths, report, run_wrk  # noqa: E402

SETTINGS = {
    "limit off": ["--rate-limit", "0"],
    # The same work per query as a real limit (the address's bucket is found, locked and
    # updated), with a budget no run exhausts.
    "limit on, below budget": ["--rate-limit", "1000000000", "--rate-burst", "1000000000"],
}


def start(server, bank, extra, log):
    process = subprocess.Popen([server, "serve", "--bank", bank, "--listen", "127.0.0.1:0", "--record-misses", "off",
                                *extra], stdout=subprocess.PIPE, stderr=log, text=True)
    line = process.stdout.readline()
    match = re.match(r"listening on http://127\.0\.0\.1:(\d+)/", line)
    if not match:
        sys.exit(f"the server did not start: {line!r}")
    return process, int(match.group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", required=True, help="the chati-server binary")
    parser.add_argument("--bank", required=True, help="the bank to serve")
    parser.add_argument("--questions", required=True, help="CSV of the bank's questions (column 'question')")
    parser.add_argument("--rounds", type=int, default=4, help="runs of each setting, in turn")
    parser.add_argument("--distinct", type=int, default=100000, help="distinct URLs per run")
    parser.add_argument("--threads", type=int, default=2, help="wrk's -t")
    parser.add_argument("--connections", type=int, default=64, help="wrk's -c")
    parser.add_argument("--duration", type=int, default=5, help="seconds per wrk run")
    args = parser.parse_args()

    rng = random.Random(7)
    with open(args.questions, newline="", encoding="utf-8") as f:
        rows = [row["question"] for row in csv.DictReader(f)]
    work = tempfile.mkdtemp(prefix="chati-rate-limit-bench-")
    servers = {}
    try:
        for name, extra in SETTINGS.items():
            servers[name] = start(args.server, args.bank, extra, open(os.path.join(work, name + ".log"), "w"))
        warm = argparse.Namespace(**{**vars(args), "duration": 2})
        for name, (process, port) in servers.items():
            run_wrk(port, warm, None, "/healthz")
        totals = {name: [] for name in SETTINGS}
        run_number = 0
        for round_number in range(args.rounds):
            for name, (process, port) in servers.items():
                paths = PathSet(work, f"run{run_number}", distinct_paths(rng.sample(rows, args.distinct), rng),
                                args.threads)
                run_number += 1
                load = os.getloadavg()
                result = run_wrk(port, args, paths, pid=process.pid)
                totals[name].append(result["rps"])
                report(f"round {round_number + 1}, {name} (load average {load[0]:.2f} {load[1]:.2f})", result)
        off = sum(totals["limit off"]) / len(totals["limit off"])
        on = sum(totals["limit on, below budget"]) / len(totals["limit on, below budget"])
        print(f"mean of {args.rounds} runs each: limit off {off:,.0f} requests/s, on {on:,.0f} requests/s "
              f"({(on / off - 1) * 100:+.1f}%); load average {os.getloadavg()[0]:.2f} at the end")
    finally:
        for process, _ in servers.values():
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=30)
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
