#!/usr/bin/env python3
"""What the answer cache really costs: for each server binary given and each --cache-mb, a server
on the same bank is asked the same distinct questions (far more answers than fit), and its memory
growth is set against that of a server without a cache. All servers run side by side in one run.
See README.md.
"""
import argparse
import csv
import http.client
import os
import random
import subprocess
import sys
import tempfile
import threading

from http_bench import path_of, reworded, rss_mib, unanswerable

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def start(server, bank, cache_mb, log):
    process = subprocess.Popen([server, "serve", "--bank", bank, "--listen", "127.0.0.1:0", "--threads", "1",
                                "--rate-limit", "0", "--cache-mb", str(cache_mb)], stdout=subprocess.PIPE, stderr=log, text=True)
    line = process.stdout.readline()
    if not line.startswith("listening on http://"):
        sys.exit(f"{server} did not start: {line!r}")
    return process, int(line.strip().rstrip("/").rsplit(":", 1)[1])


def ask_all(port, paths, connections=4):
    """Each path once, over a few keep-alive connections."""
    def ask(share):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        for path in share:
            conn.request("GET", path)
            response = conn.getresponse()
            response.read()
            if response.status != 200:
                raise RuntimeError(f"{path}: {response.status}")
        conn.close()
    threads = [threading.Thread(target=ask, args=(paths[i::connections],)) for i in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", action="append", required=True, help="a chati-server binary (repeatable)")
    parser.add_argument("--bank", help="a SQLite bank (default: one made from the sample questions)")
    parser.add_argument("--cache-mb", type=int, action="append", help="cache sizes (default 32 and 64)")
    parser.add_argument("--questions", type=int, default=60000, help="distinct questions asked of each server")
    args = parser.parse_args()
    sizes = args.cache_mb or [32, 64]
    rng = random.Random(20261212)
    work = tempfile.mkdtemp(prefix="chati-cache-bench-")
    bank = args.bank
    if not bank:
        bank = os.path.join(work, "bank.sqlite")
        subprocess.run([args.server[0], "import", "--bank", bank,
                        os.path.join(SOURCE, "service", "bank", "import", "sample_questions.csv")], check=True,
                       stdout=subprocess.DEVNULL)
    with open(os.path.join(SOURCE, "service", "bank", "import", "sample_questions.csv"), encoding="utf-8") as f:
        known = [row["question"] for row in csv.DictReader(f)]
    # Distinct questions: half reworded known ones with a number of their own, half unanswerable.
    texts = [f"{reworded(rng.choice(known), rng)}{i}" if i % 2 else unanswerable(rng) for i in range(args.questions)]
    paths = [path_of(t) for t in texts]

    log = open(os.path.join(work, "servers.log"), "w")
    runs = []  # (server, cache_mb, process, port, rss_ready)
    for server in args.server:
        for mb in [0] + sizes:
            process, port = start(server, bank, mb, log)
            runs.append([server, mb, process, port, 0.0])
    for run in runs:
        run[4] = rss_mib(run[2].pid)
    for run in runs:
        ask_all(run[3], paths)
    print(f"{args.questions} distinct questions to each server; bank {bank}")
    print("| server | --cache-mb | RSS at ready | growth | growth beyond no cache | against --cache-mb |")
    print("|---|---|---|---|---|---|")
    baseline = {}
    for server, mb, process, port, ready in runs:
        growth = rss_mib(process.pid) - ready
        if mb == 0:
            baseline[server] = growth
        beyond = growth - baseline[server]
        against = f"{beyond / mb:.2f}x" if mb else "-"
        print(f"| {server} | {mb} | {ready:.0f} MiB | {growth:+.0f} MiB | {beyond:+.0f} MiB | {against} |")
    for run in runs:
        run[2].terminate()
        run[2].wait()


if __name__ == "__main__":
    main()
