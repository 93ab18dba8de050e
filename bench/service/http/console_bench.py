#!/usr/bin/env python3
"""How long the operators' console takes to answer each of its pages, on a large bank.

Starts `chati-server serve` on the bank with its admin address, adds an operator (`bench`) when the
bank has none of that name, records some unanswered questions so that the misses pages have rows,
fills the audit table with `--audit-entries` changes of the bank's questions (written straight into
the bank, as the console writes them), logs in over HTTP and then asks each page in turn, over one
keep-alive connection, `--rounds` times (the bank's pages with different questions of the bank each
time). Reports the median, the 90th percentile and the slowest answer of each page, as the client
sees it (request sent to body read). Then uploads a file of `--upload-rows` new questions: the
preview's time, and the commit's (one transaction into the large bank).
"""
import argparse
import http.client
import os
import random
import re
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from misses_bench import start  # noqa: E402

PASSWORD = "bench password"


def fetch(conn, method, path, body=None, headers=None):
    started = time.perf_counter()
    conn.request(method, path, body=body, headers=headers or {})
    response = conn.getresponse()
    data = response.read()
    return response, data, time.perf_counter() - started


def log_in(admin):
    conn = http.client.HTTPConnection("127.0.0.1", admin, timeout=30)
    # The sign-in form's token, and its cookie.
    response, page, _ = fetch(conn, "GET", "/login")
    token = re.search(rb'name="csrf" value="([0-9a-f]{64})"', page).group(1).decode()
    form_cookie = response.getheader("Set-Cookie", "").split(";", 1)[0]
    response, _, _ = fetch(conn, "POST", "/login",
                           urllib.parse.urlencode({"name": "bench", "password": PASSWORD, "csrf": token}),
                           {"Content-Type": "application/x-www-form-urlencoded", "Cookie": form_cookie})
    cookie = response.getheader("Set-Cookie", "")
    if response.status != 303 or not cookie.startswith("chati_session="):
        sys.exit(f"login failed: {response.status}")
    return conn, cookie.split(";", 1)[0]


def record_misses(port, count):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    for i in range(count):
        fetch(conn, "GET", "/tmbx/qutimu.php?w=" + urllib.parse.quote(f"题库里没有的第{i}个问题 {random.random()}"))
    conn.close()


def fill_audit(bank, sample, count):
    """`count` audit entries by the bench's operator, about the sampled questions and others, as the console
    writes them."""
    db = sqlite3.connect(bank)
    db.execute("DELETE FROM audit WHERE operator = 'bench'")
    rows = []
    for i in range(count):
        question = sample[i % len(sample)][1] if i % 100 == 0 else f"审计测试题{i}"
        rows.append((int(time.time()), "bench", "修改题目", f"题目：{question}\n答案：旧{i}\n选项：\n题型：",
                     f"题目：{question}\n答案：新{i}\n选项：\n题型：", question))
    db.executemany("INSERT INTO audit(at, operator, action, before_change, after_change, question) "
                   "VALUES(?, ?, ?, ?, ?, ?)", rows)
    db.commit()
    db.close()


def upload(conn, headers, rows):
    """Uploads a CSV file of `rows` new questions for preview, then commits it; the two times."""
    boundary = "----chati-bench"
    page = fetch(conn, "GET", "/import", headers=headers)[1].decode()
    token = re.search(r'name="csrf" value="([0-9a-f]{64})"', page).group(1)
    data = "question,answer\n" + "".join(f"上传测试第{i}题：{random.random()}的答案是什么,答案{i}\n" for i in range(rows))
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\n{token}\r\n"
            f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"bench.csv\"\r\n"
            f"Content-Type: text/csv\r\n\r\n{data}\r\n--{boundary}--\r\n").encode()
    response, _, preview = fetch(conn, "POST", "/import/preview", body,
                                 {**headers, "Content-Type": f"multipart/form-data; boundary={boundary}"})
    if response.status != 200:
        sys.exit(f"preview: {response.status}")
    response, _, commit = fetch(conn, "POST", "/import/commit", urllib.parse.urlencode({"csrf": token}),
                                {**headers, "Content-Type": "application/x-www-form-urlencoded"})
    if response.status != 303:
        sys.exit(f"commit: {response.status}")
    return len(body), preview, commit


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", required=True)
    parser.add_argument("--bank", required=True, help="a SQLite bank (bank_speed --dir DIR makes DIR/bank.sqlite)")
    parser.add_argument("--rounds", type=int, default=50)
    parser.add_argument("--audit-entries", type=int, default=100000)
    parser.add_argument("--upload-rows", type=int, default=10000)
    args = parser.parse_args()

    added = subprocess.run([args.server, "operator", "add", "bench", "--bank", args.bank], input=PASSWORD + "\n",
                           capture_output=True, text=True)
    if added.returncode != 0 and "already" not in added.stderr:
        sys.exit(added.stderr)
    db = sqlite3.connect(f"file:{args.bank}?mode=ro", uri=True)
    (size,) = db.execute("SELECT count(*) FROM question").fetchone()
    top = db.execute("SELECT max(id) FROM question").fetchone()[0]
    sample = []
    while len(sample) < args.rounds:
        row = db.execute("SELECT id, question FROM question WHERE id >= ? LIMIT 1", (random.randint(1, top),)).fetchone()
        if row:
            sample.append(row)
    db.close()
    fill_audit(args.bank, sample, args.audit_entries)

    with tempfile.TemporaryDirectory(prefix="chati-console-bench-") as tmp, open(os.path.join(tmp, "server.log"), "w") as log:
        started = time.monotonic()
        process, port, admin = start(args.server, args.bank, log)
        try:
            print(f"bank: {size} questions, {args.audit_entries} audit entries; "
                  f"server ready in {time.monotonic() - started:.1f} s")
            record_misses(port, 300)
            conn, cookie = log_in(admin)
            headers = {"Cookie": cookie}
            deadline = time.monotonic() + 30
            while b"<td class=\"count\">" not in fetch(conn, "GET", "/misses", headers=headers)[1]:
                if time.monotonic() > deadline:
                    sys.exit("the misses were not written within 30 s")
                time.sleep(0.2)
            pages = {
                "概况 /": lambda i: "/",
                "未答 /misses": lambda i: "/misses",
                "题库 /bank": lambda i: "/bank",
                "题库 search": lambda i: "/bank?" + urllib.parse.urlencode({"q": sample[i][1]}),
                "题库 exact": lambda i: "/bank?" + urllib.parse.urlencode({"q": sample[i][1], "exact": "1"}),
                "题目 /bank/question": lambda i: f"/bank/question?id={sample[i][0]}",
                "导入 /import": lambda i: "/import",
                "审计 /audit": lambda i: "/audit",
            }
            print(f"{'page':<22}{'median':>10}{'p90':>10}{'max':>10}   ({args.rounds} rounds, ms)")
            times = {name: [] for name in pages}
            for i in range(args.rounds):  # pages in turn, so that all see the same machine
                for name, path in pages.items():
                    response, _, took = fetch(conn, "GET", path(i), headers=headers)
                    if response.status != 200:
                        sys.exit(f"{name}: {response.status}")
                    times[name].append(took * 1000)
            for name, values in times.items():
                values.sort()
                print(f"{name:<22}{statistics.median(values):>10.1f}{values[int(len(values) * 0.9)]:>10.1f}"
                      f"{values[-1]:>10.1f}")
            size, preview, commit = upload(conn, headers, args.upload_rows)
            print(f"upload of {args.upload_rows} rows ({size / 2**20:.1f} MiB): preview {preview * 1000:.0f} ms, "
                  f"commit {commit * 1000:.0f} ms")
        finally:
            process.terminate()
            process.wait(timeout=60)


if __name__ == "__main__":
    main()
