#!/usr/bin/env python3
"""How fast a running `chati-server serve` answers what is committed to its SQLite bank, and what
a large change costs it in memory and in query latency. See README.md.
"""
import argparse
import json
import random
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import http.client


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class server:
    def __init__(self, binary, bank, scratch):
        self.log_path = os.path.join(scratch, "serve.err")
        self.log = open(self.log_path, "w")
        started = time.monotonic()
        self.process = subprocess.Popen([binary, "serve", "--bank", bank, "--listen", "127.0.0.1:0",
                                         "--rate-limit", "0"],
                                        stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.process.stdout.readline()
        self.startup = time.monotonic() - started
        match = re.match(r"listening on http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            sys.exit(f"the server did not start: {open(self.log_path).read()}")
        self.port = int(match.group(1))

    def stop(self):
        self.process.terminate()
        self.process.wait()
        self.log.close()

    def log_text(self):
        with open(self.log_path) as f:
            return f.read()


class client:
    """One keep-alive connection, as the client and a front proxy use."""

    def __init__(self, port):
        self.port = port
        self.connection = None

    def answer_of(self, question):
        path = "/tmbx/qutimu.php?w=" + urllib.parse.quote(question)
        for _ in range(2):
            try:
                if self.connection is None:
                    self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
                self.connection.request("GET", path, headers={"Accept": "application/json"})
                response = self.connection.getresponse()
                body = response.read()
                if response.status != 200:
                    return None
                matches = json.loads(body)["matches"]
                return matches[0]["answer"] if matches else ""
            except (OSError, http.client.HTTPException):
                self.connection = None
        return None


def write_csv(path, rows, with_answer=True):
    with open(path, "w", encoding="utf-8") as f:
        f.write("question,answer\n" if with_answer else "question\n")
        for question, answer in rows:
            f.write(f"{question},{answer}\n" if with_answer else f"{question}\n")


def run_command(binary, args):
    result = subprocess.run([binary] + args, capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({result.returncode}): {result.stderr}")


def wait_for(condition, timeout=60.0, step=0.002):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return False


def import_to_answer(binary, bank, port, scratch, runs):
    """Commit (the command's end) to the first answer that shows it, for each kind of change."""
    c = client(port)
    times = {"import": [], "import --replace": [], "remove": []}
    change = os.path.join(scratch, "change.csv")
    tag = str(int(time.time()))
    pause = random.Random(runs)
    for i in range(runs):
        question = f"实时测量用的第{i}道题{tag}是什么"
        steps = [
            ("import", ["import"], True, "答案甲"),
            ("import --replace", ["import", "--replace"], True, "答案乙"),
            ("remove", ["remove"], False, ""),
        ]
        for name, command, with_answer, expected in steps:
            write_csv(change, [(question, expected or "x")], with_answer)
            # A pause of random length first: a command started right after the last answer was
            # seen would always commit at the same point of the server's poll, and every run would
            # measure that one delay.
            time.sleep(pause.uniform(0, 0.5))
            run_command(binary, command + ["--bank", bank, change])
            committed = time.monotonic()
            if not wait_for(lambda: c.answer_of(question) == expected):
                sys.exit(f"{name}: not answered within 60 s")
            times[name].append(time.monotonic() - committed)
    return times


def large_change(binary, bank, port, pid, scratch, size, log_text):
    """Imports `size` new questions while queries run; samples the server's memory throughout."""
    # Questions as different from each other as real ones, so that each is found by its text.
    rng = random.Random(size)
    rows = [("".join(chr(rng.randrange(0x4E00, 0x9FA5)) for _ in range(rng.randrange(8, 24))) + "是什么",
             f"批答{i}") for i in range(size)]
    big = os.path.join(scratch, "big.csv")
    write_csv(big, rows)
    before = rss_kib(pid)
    samples, latencies, failures = [], [], [0]
    done = threading.Event()

    def sample():
        while not done.is_set():
            samples.append(rss_kib(pid))
            time.sleep(0.01)

    def ask():
        c = client(port)
        while not done.is_set():
            started = time.monotonic()
            answer = c.answer_of("实时测量基准题是什么")
            latencies.append(time.monotonic() - started)
            if answer != "基准答案":
                failures[0] += 1

    merges_before = log_text().count("merged into")
    threads = [threading.Thread(target=sample), threading.Thread(target=ask)]
    for t in threads:
        t.start()
    started = time.monotonic()
    run_command(binary, ["import", "--bank", bank, big])
    committed = time.monotonic()
    c = client(port)
    last = rows[-1]
    answered = wait_for(lambda: c.answer_of(last[0]) == last[1], timeout=120, step=0.01)
    answered_at = time.monotonic()
    merged = wait_for(lambda: log_text().count("merged into") > merges_before, timeout=120, step=0.05)
    merged_at = time.monotonic()
    time.sleep(3.0)  # memory once the old main index is released: a second after the merge, by the follower
    done.set()
    for t in threads:
        t.join()
    latencies.sort()
    return {
        "import_seconds": committed - started,
        "answered_after_commit": (answered_at - committed) if answered else None,
        "merged_after_commit": (merged_at - committed) if merged else None,
        "rss_before_mib": before / 1024,
        "rss_peak_mib": max(samples) / 1024,
        "rss_after_mib": samples[-1] / 1024,
        "queries": len(latencies),
        "failed": failures[0],
        "latency_p50_ms": 1000 * latencies[len(latencies) // 2],
        "latency_p99_ms": 1000 * latencies[int(len(latencies) * 0.99)],
        "latency_max_ms": 1000 * latencies[-1],
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--server", required=True)
    parser.add_argument("--bank", required=True, help="a SQLite bank, copied first: it is not changed")
    parser.add_argument("--runs", type=int, default=20, help="changes of each kind timed")
    parser.add_argument("--change", type=int, default=50000, help="questions in the large change")
    args = parser.parse_args()

    scratch = tempfile.mkdtemp(prefix="chati-live-bench-")
    try:
        bank = os.path.join(scratch, "bank.sqlite")
        shutil.copyfile(args.bank, bank)
        write_csv(os.path.join(scratch, "base.csv"), [("实时测量基准题是什么", "基准答案")])
        run_command(args.server, ["import", "--bank", bank, os.path.join(scratch, "base.csv")])

        s = server(args.server, bank, scratch)
        try:
            rss = rss_kib(s.process.pid)
            print(f"start-up: {s.startup:.2f} s, {rss / 1024:.0f} MiB RSS")
            times = import_to_answer(args.server, bank, s.port, scratch, args.runs)
            for name, values in times.items():
                print(f"{name}: commit to answer median {1000 * statistics.median(values):.0f} ms, "
                      f"worst {1000 * max(values):.0f} ms ({len(values)} runs)")
            figures = large_change(args.server, bank, s.port, s.process.pid, scratch, args.change, s.log_text)
            print(f"large change of {args.change} questions:")
            for key, value in figures.items():
                print(f"  {key}: {value if value is None or isinstance(value, int) else round(value, 2)}")
            print(f"  peak / before: {figures['rss_peak_mib'] / figures['rss_before_mib']:.2f}")
            print("server log (merges):")
            for line in s.log_text().splitlines():
                if "merged into" in line or "questions from" in line:
                    print("  " + line)
        finally:
            s.stop()
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
