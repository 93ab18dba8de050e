#!/usr/bin/env python3
"""The system calls and the CPU a distinct question costs the server, for each server binary given,
side by side: `perf stat` counts the server's entries into each system call while `open_loop`
sends distinct questions (a sample question with one character replaced) at a fixed rate over
keep-alive connections; CPU is the server's own, from /proc. Needs perf and root (tracepoints).

    bench/service/http/system_calls.py --server OLD/chati-server --server build/service/chati-server \\
        --open-loop build/bench/service/http/open_loop [--rate 3000 --seconds 8 --rounds 3]
"""
import argparse
import csv
import os
import random
import re
import subprocess
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "../../../service/bank/import/sample_questions.csv")
CALLS = ["recvfrom", "recvmsg", "sendmsg", "sendto", "writev", "write", "read", "epoll_wait",
         "epoll_ctl", "futex", "accept4", "timerfd_settime", "setsockopt", "ioctl", "fcntl"]


def write_urls(path, count):
    with open(SAMPLE, encoding="utf-8") as f:
        questions = [row["question"] for row in csv.DictReader(f)]
    rng = random.Random(7)
    with open(path, "w") as f:
        for i in range(count):
            q = rng.choice(questions)
            at = rng.randrange(len(q))
            q = q[:at] + chr(0x4E00 + rng.randrange(20000)) + q[at + 1:] + str(i)
            f.write("/tmbx/qutimu.php?w=" + urllib.parse.quote(q) + "\n")


def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(server, open_loop, work, args):
    bank = os.path.join(work, "bank.sqlite")
    if not os.path.exists(bank):
        subprocess.run([server, "import", "--bank", bank, SAMPLE], check=True, capture_output=True)
    proc = subprocess.Popen([server, "serve", "--bank", bank, "--listen", "127.0.0.1:0",
                             "--record-misses", "off", "--threads", str(args.threads),
                             "--rate-limit", "0"],  # wrk asks from one address
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        port = int(re.search(r":(\d+)/", proc.stdout.readline()).group(1))
        counts_file = os.path.join(work, "perf.txt")
        events = ",".join(f"syscalls:sys_enter_{c}" for c in CALLS)
        perf = subprocess.Popen(["perf", "stat", "-x", ",", "-e", events, "-p", str(proc.pid),
                                 "-o", counts_file])
        time.sleep(0.5)
        load = " ".join(open("/proc/loadavg").read().split()[:3])
        before = cpu_seconds(proc.pid)
        subprocess.run([open_loop, "--port", str(port), "--urls", os.path.join(work, "urls.txt"),
                        "--rate", str(args.rate), "--seconds", str(args.seconds), "--connections",
                        str(args.connections)], check=True, capture_output=True)
        used = cpu_seconds(proc.pid) - before
        perf.send_signal(2)
        perf.wait()
    finally:
        proc.terminate()
        proc.wait()
    questions = args.rate * args.seconds
    counts = {}
    for line in open(counts_file):
        parts = line.strip().split(",")
        if len(parts) > 2 and "sys_enter_" in parts[2] and parts[0].isdigit():
            counts[parts[2].split("sys_enter_")[1]] = int(parts[0]) / questions
    shown = sorted(((c, n) for c, n in counts.items() if n >= 0.01), key=lambda x: -x[1])
    return (f"load {load} | {used / questions * 1e6:.1f} us CPU | "
            f"{sum(counts.values()):.2f} calls: " + ", ".join(f"{c} {n:.2f}" for c, n in shown))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", action="append", required=True)
    parser.add_argument("--open-loop", required=True)
    parser.add_argument("--rate", type=int, default=3000)
    parser.add_argument("--seconds", type=int, default=8)
    parser.add_argument("--connections", type=int, default=32)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="chati-system-calls-") as work:
        write_urls(os.path.join(work, "urls.txt"), args.rate * args.seconds + 100)
        print("a distinct question, per server:")
        for round_number in range(args.rounds):
            for server in args.server:
                print(f"round {round_number} {server}: {measure(server, args.open_loop, work, args)}")


if __name__ == "__main__":
    main()
