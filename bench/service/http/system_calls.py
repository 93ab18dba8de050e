#!/usr/bin/env python3
"""The system calls and the CPU a distinct question costs the server, for each server binary given,
side by side: `perf stat` counts the server's entries into each system call while `open_loop`
sends distinct questions (a question of the bank with one character replaced) at a fixed rate
over keep-alive connections; CPU is the server's own, from /proc. Needs perf and root
(tracepoints). With --profile, each server is also recorded with call graphs in a run of its own
and its CPU split into the parts of a request (`profile_parts.py`), the servers side by side.

    bench/service/http/system_calls.py --server OLD/chati-server --server build/service/chati-server \\
        --open-loop build/bench/service/http/open_loop [--rate 3000 --seconds 8 --rounds 3] \\
        [--bank BANK --questions CSV --snapshot-dir DIR] [--profile]

A --server may start with environment settings, as in a shell: --server "NAME=VALUE PATH".
Without --bank, a bank of the sample questions is made for the run.
"""
import argparse
import csv
import os
import random
import re
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

from process_figures import cpu_seconds, load_average
from profile_parts import PART_NAMES, count_parts

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLE = os.path.join(HERE, "../../../service/bank/import/sample_questions.csv")
CALLS = ["recvfrom", "recvmsg", "sendmsg", "sendto", "writev", "write", "read", "epoll_wait",
         "epoll_ctl", "futex", "accept4", "timerfd_settime", "setsockopt", "ioctl", "fcntl"]


def write_urls(path, questions_csv, count):
    with open(questions_csv, encoding="utf-8", newline="") as f:
        questions = [row["question"] for row in csv.DictReader(f)]
    rng = random.Random(7)
    with open(path, "w") as f:
        for i in range(count):
            q = rng.choice(questions)
            at = rng.randrange(len(q))
            q = q[:at] + chr(0x4E00 + rng.randrange(20000)) + q[at + 1:] + str(i)
            f.write("/tmbx/qutimu.php?w=" + urllib.parse.quote(q) + "\n")


def start(server, bank, args):
    *settings, path = server.split()
    env = dict(os.environ, **dict(s.split("=", 1) for s in settings))
    command = [path, "serve", "--bank", bank, "--listen", "127.0.0.1:0", "--record-misses", "off",
               "--threads", str(args.threads), "--rate-limit", "0"]  # open_loop asks from one address
    if args.snapshot_dir:
        command += ["--snapshot-dir", args.snapshot_dir]
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    port = int(re.search(r":(\d+)/", proc.stdout.readline()).group(1))
    while True:
        try:
            if urllib.request.urlopen(f"http://127.0.0.1:{port}/readyz").status == 200:
                return proc, port
        except urllib.error.URLError:
            pass
        time.sleep(0.05)


def run_load(open_loop, port, work, args):
    subprocess.run([open_loop, "--port", str(port), "--urls", os.path.join(work, "urls.txt"),
                    "--rate", str(args.rate), "--seconds", str(args.seconds), "--connections",
                    str(args.connections)], capture_output=True)


def under_perf(server, bank, work, args, perf_command):
    """A server under the open-loop load with `perf_command` (told its pid) watching it:
    (load average, the server's CPU seconds during the load)."""
    proc, port = start(server, bank, args)
    try:
        perf = subprocess.Popen(perf_command + ["-p", str(proc.pid)], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        load = load_average()
        before = cpu_seconds(proc.pid)
        run_load(args.open_loop, port, work, args)
        used = cpu_seconds(proc.pid) - before
        perf.send_signal(2)
        perf.wait()
    finally:
        proc.terminate()
        proc.wait()
    return load, used


def measure(server, bank, work, args):
    counts_file = os.path.join(work, "perf.txt")
    events = ",".join(f"syscalls:sys_enter_{c}" for c in CALLS)
    load, used = under_perf(server, bank, work, args,
                            ["perf", "stat", "-x", ",", "-e", events, "-o", counts_file])
    questions = args.rate * args.seconds
    counts = {}
    for line in open(counts_file):
        parts = line.strip().split(",")
        if len(parts) > 2 and "sys_enter_" in parts[2] and parts[0].isdigit():
            counts[parts[2].split("sys_enter_")[1]] = int(parts[0]) / questions
    shown = sorted(((c, n) for c, n in counts.items() if n >= 0.01), key=lambda x: -x[1])
    return (f"load {load} | {used / questions * 1e6:.1f} us CPU | "
            f"{sum(counts.values()):.2f} calls: " + ", ".join(f"{c} {n:.2f}" for c, n in shown))


def profile(server, bank, work, args):
    """The server's CPU a question, split into parts: (load, us a question, {part: us})."""
    data = os.path.join(work, "perf.data")
    load, used = under_perf(server, bank, work, args,
                            ["perf", "record", "-F", "1999", "-g", "--call-graph", "dwarf,16384", "-o", data])
    us = used / (args.rate * args.seconds) * 1e6
    script = subprocess.Popen(["perf", "script", "-i", data], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True, errors="replace")
    counts, other, total = count_parts(script.stdout)
    script.wait()
    os.remove(data)
    parts = {name: counts[name] / max(total, 1) * us for name in PART_NAMES}
    top = ", ".join(f"{symbol[:60]} {n / max(total, 1) * 100:.1f}%" for symbol, n in other.most_common(4))
    return load, us, parts, top


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", action="append", required=True)
    parser.add_argument("--open-loop", required=True)
    parser.add_argument("--bank", help="a bank to serve (default: one of the sample questions)")
    parser.add_argument("--questions", help="the CSV of --bank's questions (column question)")
    parser.add_argument("--snapshot-dir", help="the servers' index snapshot folder")
    parser.add_argument("--rate", type=int, default=3000)
    parser.add_argument("--seconds", type=int, default=8)
    parser.add_argument("--connections", type=int, default=32)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--profile", action="store_true", help="also the parts of a question's CPU")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="chati-system-calls-") as work:
        bank = args.bank or os.path.join(work, "bank.sqlite")
        if not args.bank:
            *_, path = args.server[0].split()
            subprocess.run([path, "import", "--bank", bank, SAMPLE], check=True, capture_output=True)
        write_urls(os.path.join(work, "urls.txt"), args.questions or SAMPLE, args.rate * args.seconds + 100)
        print("a distinct question, per server:")
        for round_number in range(args.rounds):
            for server in args.server:
                print(f"round {round_number} {server}: {measure(server, bank, work, args)}", flush=True)
        if not args.profile:
            return
        profiles = [profile(server, bank, work, args) for server in args.server]
        print("\nparts of a question's server CPU, us (perf record at 1999 Hz; CPU from /proc in the same run):")
        print("| part | " + " | ".join(args.server) + " |")
        print("|---|" + "---|" * len(args.server))
        for name in PART_NAMES:
            print(f"| {name} | " + " | ".join(f"{p[2][name]:.1f}" for p in profiles) + " |")
        print("| total | " + " | ".join(f"{p[1]:.1f}" for p in profiles) + " |")
        print("| load | " + " | ".join(p[0] for p in profiles) + " |")
        for server, p in zip(args.server, profiles):
            print(f"{server}, in no part: {p[3]}")


if __name__ == "__main__":
    main()
