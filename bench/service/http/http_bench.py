#!/usr/bin/env python3
"""Throughput, latency and the cost of idle and slow clients for `chati-server serve`, over
loopback HTTP with wrk.

Starts the server on a free port with the given bank and measures, in one run: the HTTP layer
alone (/healthz), distinct questions (each URL asked once, so the answer cache cannot help), a
repeated mix, 10,000 idle keep-alive connections (CPU, memory, a new query among them), and
queries while 1,000 clients trickle a request header one byte a second. See README.md.
"""
import argparse
import csv
import json
import os
import random
import re
import resource
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

LABELS = ["【单选题】", "[填空题]", "单选题：", "12.", "3、"]
SCORES = ["（2分）", "(5.0分)", "（10分）"]


def noisy(question, rng):
    chars = list(question)
    if len(chars) > 6:
        del chars[rng.randrange(len(chars))]
    text = "".join(chars)
    if rng.random() < 0.5:
        text = rng.choice(LABELS) + text
    if rng.random() < 0.5:
        text += rng.choice(SCORES)
    return text


def reworded(question, rng):
    """The same question as another student pastes it: a number, a label or a score note more."""
    text = question
    if rng.random() < 0.6:
        text = rng.choice(LABELS) + text
    if rng.random() < 0.4:
        text += rng.choice(SCORES)
    return text


def unanswerable(rng):
    return "".join(chr(rng.randrange(0x4E00, 0x9FA5)) for _ in range(rng.randrange(6, 20)))


def path_of(text, encoding="utf-8"):
    return "/tmbx/qutimu.php?w=" + urllib.parse.quote(text.encode(encoding), safe="")


def distinct_paths(questions, rng):
    """One URL per question: 40% exact, 40% noisy, 10% GB18030, 10% unanswerable."""
    paths = []
    for i, question in enumerate(questions):
        kind = i % 10
        if kind < 4:
            paths.append(path_of(question))
        elif kind < 8:
            paths.append(path_of(noisy(question, rng)))
        elif kind < 9:
            paths.append(path_of(question, "gb18030"))
        else:
            paths.append(path_of(unanswerable(rng)))
    rng.shuffle(paths)
    return paths


def repeated_paths(questions, rng, wordings=5):
    """A class's traffic: each question asked several times, in several wordings."""
    paths = [path_of(reworded(q, rng)) for q in questions for _ in range(wordings)]
    rng.shuffle(paths)
    return paths


LUA = """
local threads = 0
function setup(thread)
  thread:set("id", threads)
  threads = threads + 1
end
function init(args)
  paths = {}
  for line in io.lines("%s-" .. id .. ".txt") do paths[#paths + 1] = line end
  n = 0
end
function request()
  n = n %% #paths + 1
  return wrk.format("GET", paths[n])
end
"""


class PathSet:
    """URLs split among wrk's threads, each thread taking its own share in order, so that a set
    of distinct URLs is never asked twice while it lasts."""

    def __init__(self, work, name, paths, threads):
        self.prefix = os.path.join(work, name)
        self.size = len(paths)
        for t in range(threads):
            with open(f"{self.prefix}-{t}.txt", "w") as f:
                f.write("\n".join(paths[t::threads]) + "\n")
        self.lua = self.prefix + ".lua"
        with open(self.lua, "w") as f:
            f.write(LUA % self.prefix)


def run_wrk(port, args, path_set=None, path="", pid=None):
    cpu_before = cpu_seconds(pid) if pid else 0.0
    script = ["-s", path_set.lua] if path_set else []
    command = ["wrk", f"-t{args.threads}", f"-c{args.connections}", f"-d{args.duration}s", "--latency",
               "--timeout", "5s", *script, f"http://127.0.0.1:{port}{path}"]
    out = subprocess.run(command, capture_output=True, text=True, check=True).stdout
    result = {
        "rps": float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1)),
        "requests": int(re.search(r"(\d+) requests in", out).group(1)),
        "latency": dict(re.findall(r"^\s+(50|75|90|99)%\s+(\S+)", out, re.M)),
        "non_2xx": int(m.group(1)) if (m := re.search(r"Non-2xx or 3xx responses: (\d+)", out)) else 0,
        "socket_errors": m.group(1) if (m := re.search(r"Socket errors: (.*)", out)) else "none",
        "out": out,
    }
    if pid:
        result["cpu_us"] = (cpu_seconds(pid) - cpu_before) / max(result["requests"], 1) * 1e6
    if path_set and result["requests"] > path_set.size:
        result["note"] = f"only {path_set.size} URLs for {result['requests']} requests: some were asked twice"
    return result


def report(title, result, baseline=None):
    latency = result["latency"]
    ratio = f" ({result['rps'] / baseline:.2f}x /healthz)" if baseline else ""
    print(f"{title}: {result['rps']:,.0f} requests/s{ratio}; latency p50 {latency.get('50')}, "
          f"p90 {latency.get('90')}, p99 {latency.get('99')}; non-2xx {result['non_2xx']}; "
          f"socket errors: {result['socket_errors']}"
          + (f"; server CPU {result['cpu_us']:.0f} us per request" if "cpu_us" in result else "")
          + (f"; {result['note']}" if "note" in result else ""))


def single_request_ms(port, path):
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        while s.recv(65536):
            pass
    return (time.perf_counter() - started) * 1000


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def threads_of(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(line.split()[1] for line in f if line.startswith("Threads:"))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_idle(port, count):
    """`count` connections left idle: half never send a byte, half are answered once first."""
    held = []
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        held.append(s)
        if i % 2:
            s.sendall(b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    for s in held[1::2]:
        s.settimeout(30)
        s.recv(65536)
    return held


class Tricklers:
    """Connections that send a request header one byte a second, never finishing in time."""

    REQUEST = b"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: slow-client\r\nAccept: */*\r\n\r\n"

    def __init__(self, port, count):
        self.sockets = [socket.create_connection(("127.0.0.1", port)) for _ in range(count)]
        for s in self.sockets:
            s.setblocking(False)
        self.sent = [0] * count
        self.first_byte = [None] * count
        self.closed_after = [None] * count
        self.got_408 = [False] * count
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._trickle, daemon=True)
        self.thread.start()

    def _trickle(self):
        selector = selectors.DefaultSelector()
        for i, s in enumerate(self.sockets):
            selector.register(s, selectors.EVENT_READ, i)
        next_tick = time.monotonic()
        while not self.stopping.is_set() and selector.get_map():
            now = time.monotonic()
            if now >= next_tick:
                next_tick = now + 1.0
                for key in list(selector.get_map().values()):
                    i = key.data
                    if self.sent[i] < len(self.REQUEST):
                        try:
                            key.fileobj.send(self.REQUEST[self.sent[i]:self.sent[i] + 1])
                            self.sent[i] += 1
                            self.first_byte[i] = self.first_byte[i] or now
                        except OSError:
                            pass
            for key, _ in selector.select(timeout=max(0.0, next_tick - time.monotonic())):
                i = key.data
                try:
                    data = key.fileobj.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if data:
                    self.got_408[i] |= data.startswith(b"HTTP/1.1 408")
                    continue
                self.closed_after[i] = time.monotonic() - (self.first_byte[i] or time.monotonic())
                selector.unregister(key.fileobj)

    def wait_closed(self, timeout):
        self.thread.join(timeout)
        self.stopping.set()
        self.thread.join()
        for s in self.sockets:
            s.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", required=True, help="the chati-server binary")
    parser.add_argument("--bank", required=True, help="the bank to serve")
    parser.add_argument("--questions", required=True, help="CSV of the bank's questions (column 'question')")
    parser.add_argument("--distinct", type=int, default=400000, help="distinct query URLs for the main run")
    parser.add_argument("--repeated", type=int, default=1000, help="questions of the repeated mix (5 wordings each)")
    parser.add_argument("--threads", type=int, default=2, help="wrk's -t")
    parser.add_argument("--connections", type=int, default=64, help="wrk's -c")
    parser.add_argument("--duration", type=int, default=10, help="seconds per wrk run")
    parser.add_argument("--idle", type=int, default=10000, help="idle keep-alive connections held")
    parser.add_argument("--tricklers", type=int, default=1000, help="clients sending a header byte a second")
    parser.add_argument("--server-arg", action="append", default=[], help="more arguments for `serve`")
    parser.add_argument("--open-loop", help="the open_loop load generator (default: beside the server's build)")
    parser.add_argument("--open-seconds", type=int, default=10, help="seconds of the open-loop run")
    parser.add_argument("--no-slow-clients", action="store_true", help="skip the idle and trickling clients")
    parser.add_argument("--verbose", action="store_true", help="print wrk's own output")
    args = parser.parse_args()

    # 10,000 idle connections and wrk's need more descriptors than the usual soft limit.
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    rng = random.Random(4)
    with open(args.questions, newline="", encoding="utf-8") as f:
        rows = [row["question"] for row in csv.DictReader(f)]
    trickle_count = 0 if args.no_slow_clients else max(args.distinct // 2, 1000)
    open_count = args.distinct // 2
    picked = rng.sample(rows, min(len(rows), args.distinct + trickle_count + open_count + args.repeated))
    main_questions = picked[:args.distinct]
    trickle_questions = picked[args.distinct:args.distinct + trickle_count]
    open_questions = picked[args.distinct + trickle_count:args.distinct + trickle_count + open_count]
    repeated_questions = picked[args.distinct + trickle_count + open_count:]
    open_loop = args.open_loop or os.path.join(os.path.dirname(os.path.abspath(args.server)), "..", "bench",
                                               "service", "http", "open_loop")
    if not os.access(open_loop, os.X_OK):
        sys.exit(f"no open_loop at {open_loop}: build it (cmake --build BUILD --target open_loop) or pass --open-loop")

    work = tempfile.mkdtemp(prefix="chati-http-bench-")
    log_file = os.path.join(work, "access.log")
    distinct = PathSet(work, "distinct", distinct_paths(main_questions, rng), args.threads)
    open_urls = os.path.join(work, "open-loop.txt")
    with open(open_urls, "w") as f:
        f.write("\n".join(distinct_paths(open_questions, rng)) + "\n")
    during_trickle_paths = distinct_paths(trickle_questions, rng)
    fresh_paths, during_trickle_paths = during_trickle_paths[:20], during_trickle_paths[20:]
    half = len(during_trickle_paths) // 2
    before_trickle = PathSet(work, "before-trickle", during_trickle_paths[:half], args.threads)
    during_trickle = PathSet(work, "trickle", during_trickle_paths[half:], args.threads)
    repeated = PathSet(work, "repeated", repeated_paths(repeated_questions, rng), args.threads)

    print(f"machine: {os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} at start")
    started = time.perf_counter()
    with open(log_file, "w") as log:
        # wrk asks from one address, far past the limit per address: off unless asked for.
        server = subprocess.Popen([args.server, "serve", "--bank", args.bank, "--listen", "127.0.0.1:0",
                                   "--rate-limit", "0", *args.server_arg], stdout=subprocess.PIPE, stderr=log, text=True)
    try:
        line = server.stdout.readline()
        ready = time.perf_counter() - started
        match = re.match(r"listening on http://127\.0\.0\.1:(\d+)/", line)
        if not match:
            sys.exit(f"the server did not start: {line!r}; see {log_file}")
        port = int(match.group(1))
        rss_ready = rss_mib(server.pid)
        print(f"bank {args.bank}: ready in {ready:.2f} s, RSS {rss_ready:.0f} MiB; server args {args.server_arg}")

        warm = argparse.Namespace(**{**vars(args), "duration": 2})
        run_wrk(port, warm, None, "/healthz")
        wrk_shape = f"wrk -t{args.threads} -c{args.connections} -d{args.duration}s"
        health = run_wrk(port, args, None, "/healthz", pid=server.pid)
        report(f"HTTP alone (GET /healthz), {wrk_shape}", health)
        plain = run_wrk(port, args, distinct, pid=server.pid)
        report(f"distinct questions ({distinct.size:,} URLs, none asked twice), {wrk_shape}", plain, health["rps"])
        again = run_wrk(port, args, None, "/healthz", pid=server.pid)
        report("HTTP alone again", again)
        # Latency at a fixed offered load, half the peak just measured, from each request's due time.
        rate = max(plain["rps"] / 2, 1.0)
        if rate * args.open_seconds > open_count:
            print(f"open loop: only {open_count:,} URLs for {rate * args.open_seconds:,.0f} requests: some asked twice")
        cpu_before = cpu_seconds(server.pid)
        opened = subprocess.run([open_loop, "--port", str(port), "--urls", open_urls, "--rate", f"{rate:.0f}",
                                 "--seconds", str(args.open_seconds), "--connections", str(args.connections), "--json"],
                                capture_output=True, text=True)
        if not opened.stdout:
            sys.exit(f"open_loop failed: {opened.stderr}")
        o = json.loads(opened.stdout)
        cpu_us = (cpu_seconds(server.pid) - cpu_before) / max(o["sent"], 1) * 1e6
        print(f"distinct questions open-loop at half that peak ({o['offered_rate']:,.0f}/s offered, {o['ok']:,} answered, "
              f"{o['not_2xx']} not 2xx, {o['errors']} errors, {o['late']} unanswered): latency from due time p50 "
              f"{o['p50_ms']:.2f} ms, p90 {o['p90_ms']:.2f} ms, p99 {o['p99_ms']:.2f} ms, p99.9 {o['p999_ms']:.2f} ms, "
              f"max {o['max_ms']:.1f} ms; generator late p99 {o['wake_lag_p99_ms']:.2f} ms; "
              f"server CPU {cpu_us:.0f} us per request")
        mix = run_wrk(port, args, repeated, pid=server.pid)
        report(f"repeated mix ({len(repeated_questions):,} questions x 5 wordings), {wrk_shape}", mix,
               (health["rps"] + again["rps"]) / 2)
        print(f"RSS after load {rss_mib(server.pid):.0f} MiB ({rss_mib(server.pid) / rss_ready:.2f}x ready); "
              f"server threads {threads_of(server.pid)}")

        if args.no_slow_clients:
            print(f"server memory at the end: RSS {rss_mib(server.pid):.0f} MiB; "
                  f"load average {os.getloadavg()[0]:.2f} at the end")
            return
        rss_before = rss_mib(server.pid)
        held = open_idle(port, args.idle)
        time.sleep(1)  # let the last of them settle before measuring
        cpu_before, clock_before = cpu_seconds(server.pid), time.monotonic()
        time.sleep(10)
        cpu = (cpu_seconds(server.pid) - cpu_before) / (time.monotonic() - clock_before)
        fresh = [single_request_ms(port, fresh_paths[i]) for i in range(10)]
        print(f"{args.idle:,} idle connections held: server CPU {cpu * 100:.2f}% of a core over 10 s; "
              f"RSS +{rss_mib(server.pid) - rss_before:.0f} MiB; a new query took "
              + ", ".join(f"{ms:.1f}" for ms in fresh) + " ms")
        for s in held:
            s.close()

        before = run_wrk(port, args, before_trickle, pid=server.pid)
        report("distinct questions just before the trickling clients come", before, health["rps"])
        tricklers = Tricklers(port, args.tricklers)
        time.sleep(1)
        during = run_wrk(port, args, during_trickle, pid=server.pid)
        report(f"distinct questions while {args.tricklers:,} clients trickle a header byte a second", during,
               health["rps"])
        tricklers.wait_closed(timeout=60)
        closed = sorted(t for t in tricklers.closed_after if t is not None)
        if closed:
            print(f"trickling clients: {len(closed):,} of {args.tricklers:,} closed by the server, "
                  f"{sum(tricklers.got_408):,} with 408; closed {closed[0]:.1f}-{closed[-1]:.1f} s after their "
                  f"first byte (median {closed[len(closed) // 2]:.1f} s)")
        else:
            print("trickling clients: none closed by the server")

        print(f"server memory at the end: RSS {rss_mib(server.pid):.0f} MiB; "
              f"load average {os.getloadavg()[0]:.2f} at the end")
        if args.verbose:
            for result in (health, plain, again, mix, before, during):
                print(result["out"])
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=30)
        print(f"access log: {os.path.getsize(log_file) / 2**20:.1f} MiB")
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
