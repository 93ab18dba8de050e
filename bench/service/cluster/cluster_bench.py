#!/usr/bin/env python3
"""The lookup service as a cluster (scripts/cluster): how long an import takes to be answered by
every replica, and throughput through nginx with 1 and with 2 replicas, against one replica
without nginx. See README.md here.
"""
import argparse
import csv
import http.client
import json
import os
import random
import socket
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "http"))
from http_bench import PathSet, distinct_paths, report, run_wrk  # noqa: E402

top = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", ".."))
cluster_script = os.path.join(top, "scripts", "cluster")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cluster_up(args, work, replicas, port):
    out = subprocess.run([cluster_script, "up", "--no-rate-limit", "--replicas", str(replicas), "--port", str(port), "--server",
                          args.server, "--dir", work], stdout=subprocess.PIPE, text=True, check=True).stdout
    lines = [line.split() for line in out.splitlines()]
    bank = next(l[1] for l in lines if l[0] == "bank")
    os.environ["PGPASSFILE"] = next(l[1] for l in lines if l[0] == "pgpass")  # for the imports
    replica_ports = [int(l[1].rstrip("/").rsplit(":", 1)[1]) for l in lines if l[0] == "replica"]
    return bank, replica_ports


def cluster_down(work, purge=False):
    subprocess.run([cluster_script, "down", "--dir", work] + (["--purge"] if purge else []), check=True)


def import_rows(args, bank, rows, scratch, name):
    path = os.path.join(scratch, name)
    with open(path, "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f)
        writer.writerow(["question", "answer"])
        writer.writerows(rows)
    started = time.monotonic()
    subprocess.run([args.server, "import", "--bank", bank, path], stdout=subprocess.DEVNULL, check=True)
    return started, time.monotonic()


def answers(conn, question):
    """Whether the server's answer is this very question (earlier rounds' questions look alike)."""
    conn.request("GET", "/tmbx/qutimu.php?w=" + urllib.parse.quote(question), headers={"Accept": "application/json"})
    return any(m["question"] == question for m in json.loads(conn.getresponse().read())["matches"])


def healthz_questions(port):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request("GET", "/healthz")
    return json.loads(conn.getresponse().read())["questions"]


def import_to_answer(args, bank, ports, scratch):
    """Per replica: seconds from each one-question import to the replica's first answer, measured
    from the start of the import command (an upper bound: it includes starting the process and
    connecting) and from its end (a lower bound: the commit is just before; 0 when answered sooner)."""
    from_start = {port: [] for port in ports}
    from_end = {port: [] for port in ports}
    durations = []
    for round_number in range(args.rounds):
        question = f"集群基准第{round_number}题：{time.time_ns()}号问题的答案是什么"
        seen = {}
        ready = threading.Barrier(len(ports) + 1)

        def watch(port):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
            ready.wait()
            while not answers(conn, question):
                time.sleep(0.002)
            seen[port] = time.monotonic()

        threads = [threading.Thread(target=watch, args=(p,)) for p in ports]
        for t in threads:
            t.start()
        ready.wait()
        started, ended = import_rows(args, bank, [(question, "基准答案")], scratch, "one.csv")
        for t in threads:
            t.join()
        durations.append(ended - started)
        for port in ports:
            from_start[port].append(seen[port] - started)
            from_end[port].append(max(0.0, seen[port] - ended))
    return from_start, from_end, durations


def summary(delays):
    return f"median {statistics.median(delays) * 1000:.0f} ms, worst {max(delays) * 1000:.0f} ms"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--server", required=True, help="the chati-server binary")
    parser.add_argument("--questions", required=True, help="CSV of questions (bank_speed writes one)")
    parser.add_argument("--bank-size", type=int, default=100000, help="questions imported into the cluster's bank")
    parser.add_argument("--rounds", type=int, default=20, help="imports timed until answered")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--duration", type=int, default=10)
    parser.add_argument("--queries", type=int, default=200000,
                        help="distinct query URLs per wrk run, from the imported questions")
    args = parser.parse_args()
    args.server = os.path.abspath(args.server)

    scratch = tempfile.mkdtemp(prefix="chati-cluster-bench-")
    os.chmod(scratch, 0o755)
    work = os.path.join(scratch, "cluster")
    try:
        front = free_port()
        bank, ports = cluster_up(args, work, 2, front)
        with open(args.questions, newline="", encoding="utf-8") as f:
            reader = csv.DictReader(f)
            rows = [(r["question"], r["answer"]) for _, r in zip(range(args.bank_size), reader)]
        # Each run asks URLs of its own, so that no run is answered from a cache an earlier one filled.
        rng = random.Random(4)
        picked = rng.sample([q for q, _ in rows], min(len(rows), 5 * args.queries))
        runs = iter(PathSet(scratch, f"queries{i}", distinct_paths(picked[i::5], rng), args.threads) for i in range(5))
        started, ended = import_rows(args, bank, rows, scratch, "bank.csv")
        print(f"imported {len(rows)} questions into PostgreSQL in {ended - started:.1f} s")
        for port in ports:
            while healthz_questions(port) < len(rows):
                time.sleep(0.05)
        print(f"both replicas answer all of them {time.monotonic() - ended:.1f} s after the import's commit")

        from_start, from_end, durations = import_to_answer(args, bank, ports, scratch)
        print(f"one-question import command ({args.rounds} runs): {summary(durations)}")
        for port in ports:
            print(f"import to answer, replica :{port}: from the import's start {summary(from_start[port])}; "
                  f"from its end {summary(from_end[port])}")
        print(f"import to answer, every replica: from the import's start "
              f"{summary([d for p in ports for d in from_start[p]])}; "
              f"from its end {summary([d for p in ports for d in from_end[p]])}")

        wrk_args = argparse.Namespace(**{**vars(args), "duration": 2})
        run_wrk(front, wrk_args, next(runs))  # warm-up
        report(f"through nginx, 2 replicas, wrk -t{args.threads} -c{args.connections} -d{args.duration}s",
               run_wrk(front, args, next(runs)))
        report("one replica directly, no nginx", run_wrk(ports[0], args, next(runs)))
        cluster_down(work)

        bank, ports = cluster_up(args, work, 1, front)
        for port in ports:
            while healthz_questions(port) < len(rows):
                time.sleep(0.05)
        run_wrk(front, wrk_args, next(runs))
        report("through nginx, 1 replica", run_wrk(front, args, next(runs)))
    finally:
        cluster_down(work, purge=True)
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
