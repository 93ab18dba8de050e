#!/usr/bin/env python3
"""Whether the operators' work on the admin address holds up the students' queries.

For each row of load below, each --server in turn (so that two builds are compared side by side in
one run, on the same machine load): a fresh copy of the bank, the server started with its admin
address, `open_loop` sending --rate queries a second to the students' address for --seconds while
the row's operator work runs. Latency counts from each query's due time, so a stalled loop shows.
Rows:
  idle; one operator signing in over and over; two operators at once; failed sign-ins with made-up
  names from rotating addresses (127.0.0.2 to 127.0.0.254); the commit of a CSV upload of
  --csv-mib MiB (previewed before the window); the commit of an .xlsx of --xlsx-rows rows
  (previewed before); the preview of an .xlsx of --xlsx-rows + 1 rows.
Prints p50 and p99 of the students' queries, how many were not answered 2xx, the server's peak
memory above its memory at start, what the operator work got done (with the sign-ins the server
hashed itself when its hashing process failed it), and the load average.

Usage: operators_beside_students.py --server OLD/chati-server --server NEW/chati-server
           [--open-loop build/bench/service/http/open_loop] [--bank BANK] [--rate 200 --seconds 10]
"""
import argparse
import http.client
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from misses_bench import start  # noqa: E402

PASSWORDS = {"bench": "bench password one", "bench2": "bench password two"}
FORM = "application/x-www-form-urlencoded"


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


def request(conn, method, path, body=None, headers=None):
    conn.request(method, path, body=body, headers=headers or {})
    response = conn.getresponse()
    return response, response.read()


def sign_in(admin, name, password, source="127.0.0.1"):
    """Signs in as a browser does (the form, then its POST); the session's cookie, or None."""
    conn = http.client.HTTPConnection("127.0.0.1", admin, timeout=600, source_address=(source, 0))
    try:
        response, page = request(conn, "GET", "/login")
        token = re.search(rb'name="csrf" value="([0-9a-f]{64})"', page)
        fields = {"name": name, "password": password}
        headers = {"Content-Type": FORM}
        if token:  # builds before the sign-in form had a token have none
            fields["csrf"] = token.group(1).decode()
            headers["Cookie"] = response.getheader("Set-Cookie", "").split(";", 1)[0]
        response, _ = request(conn, "POST", "/login", urllib.parse.urlencode(fields), headers)
        cookie = response.getheader("Set-Cookie", "")
        return cookie.split(";", 1)[0] if response.status == 303 and cookie.startswith("chati_session=") else None
    finally:
        conn.close()


def upload_and_preview(admin, cookie, name, data):
    conn = http.client.HTTPConnection("127.0.0.1", admin, timeout=3600)
    _, page = request(conn, "GET", "/import", headers={"Cookie": cookie})
    token = re.search(rb'name="csrf" value="([0-9a-f]{64})"', page).group(1).decode()
    boundary = "----chati-bench"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\n{token}\r\n"
            f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"{name}\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n").encode() + data + f"\r\n--{boundary}--\r\n".encode()
    response, page = request(conn, "POST", "/import/preview", body,
                             {"Cookie": cookie, "Content-Type": f"multipart/form-data; boundary={boundary}"})
    return conn, token, response.status


def commit(conn, cookie, token):
    response, _ = request(conn, "POST", "/import/commit", urllib.parse.urlencode({"csrf": token}),
                          {"Cookie": cookie, "Content-Type": FORM})
    return response.status


def csv_of(mib):
    rows, i = [b"question,answer\n"], 0
    size = len(rows[0])
    while size < mib * 2**20:
        row = f"上传的第{i}道题：一个足够长的题目，让每一行有七八十个字节,第{i}个答案\n".encode()
        rows.append(row)
        size += len(row)
        i += 1
    return b"".join(rows)


def xlsx_of(rows, path):
    """A workbook of one sheet: a header row, then `rows` rows of two inline strings."""
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/></Types>')
        z.writestr("_rels/.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="{main}" xmlns:r="{rel}">'
                   '<sheets><sheet name="题库" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   f'<Relationship Id="rId1" Type="{rel}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>')
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as sheet:
            def cell(ref, text):
                return f'<c r="{ref}" t="inlineStr"><is><t>{text}</t></is></c>'
            sheet.write(f'<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{main}"><sheetData>'.encode())
            sheet.write(f'<row r="1">{cell("A1", "question")}{cell("B1", "answer")}</row>'.encode())
            chunk = []
            for i in range(2, rows + 2):
                chunk.append(f'<row r="{i}">{cell(f"A{i}", f"表格里的第{i}道题是什么")}{cell(f"B{i}", f"答案{i}")}</row>')
                if len(chunk) == 10000:
                    sheet.write("".join(chunk).encode())
                    chunk = []
            sheet.write(("".join(chunk) + "</sheetData></worksheet>").encode())


class operator_work:
    """Runs a row's work in threads beside the window; counts what it got done."""

    def __init__(self):
        self.stop = threading.Event()
        self.done = {}
        self.lock = threading.Lock()
        self.threads = []

    def count(self, what):
        with self.lock:
            self.done[what] = self.done.get(what, 0) + 1

    def spawn(self, work):
        thread = threading.Thread(target=work, daemon=True)
        thread.start()
        self.threads.append(thread)

    def finish(self, wait):
        self.stop.set()
        for thread in self.threads:
            thread.join(wait)
        return ", ".join(f"{v} {k}" for k, v in sorted(self.done.items())) or "-"


def run_row(args, server, row, base_bank, files, tmp):
    bank = os.path.join(tmp, "bank.sqlite")
    shutil.copyfile(base_bank, bank)
    with open(os.path.join(tmp, "server.log"), "w") as log:
        process, port, admin = start(server, bank, log)
    try:
        # Ready: a first query answered, the index built.
        for _ in range(600):
            try:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
                if request(conn, "GET", "/readyz")[0].status == 200:
                    break
            except OSError:
                pass
            time.sleep(0.1)
        work = operator_work()
        prepared = None
        if row in ("csv commit", "xlsx commit"):
            cookie = sign_in(admin, "bench", PASSWORDS["bench"])
            name, data = ("bench.csv", files["csv"]) if row == "csv commit" else ("bench.xlsx", files["xlsx"])
            conn, token, status = upload_and_preview(admin, cookie, name, data)
            prepared = (conn, cookie, token, status)
        # The peak from here on: start-up's (the index built) is not the operators'.
        with open(f"/proc/{process.pid}/clear_refs", "w") as f:
            f.write("5")
        idle_rss = memory_kib(process.pid, "VmRSS")
        load_before = open("/proc/loadavg").read().split()[0]

        def signing_in(name):
            def loop():
                while not work.stop.is_set():
                    work.count("sign-ins" if sign_in(admin, name, PASSWORDS[name]) else "refused")
            return loop

        def failing():
            i = 0
            while not work.stop.is_set():
                source = f"127.0.0.{2 + i % 253}"
                work.count("refused" if sign_in(admin, f"made-up-{i}", "wrong", source) is None else "signed in?")
                i += 1

        def committing():
            time.sleep(1)
            conn, cookie, token, status = prepared
            work.count(f"preview {status}")
            started = time.monotonic()
            work.count(f"commit {commit(conn, cookie, token)} in {time.monotonic() - started:.1f} s")

        def previewing():
            time.sleep(1)
            cookie = sign_in(admin, "bench", PASSWORDS["bench"])
            started = time.monotonic()
            _, _, status = upload_and_preview(admin, cookie, "bench.xlsx", files["xlsx_preview"])
            work.count(f"preview {status} in {time.monotonic() - started:.1f} s")

        if row == "one operator signing in":
            work.spawn(signing_in("bench"))
        elif row == "two operators":
            work.spawn(signing_in("bench"))
            work.spawn(signing_in("bench2"))
        elif row == "failed sign-ins from rotating addresses":
            work.spawn(failing)
        elif row in ("csv commit", "xlsx commit"):
            work.spawn(committing)
        elif row == "xlsx preview":
            work.spawn(previewing)
        measured = subprocess.run([args.open_loop, "--port", str(port), "--urls", files["urls"], "--rate", str(args.rate),
                                   "--seconds", str(args.seconds), "--connections", "16", "--grace", "60", "--json"],
                                  capture_output=True, text=True)
        done = work.finish(600 if row in ("csv commit", "xlsx commit", "xlsx preview") else 120)
        # Sign-ins the server hashed itself, its hashing process having failed it (builds before
        # that process had none).
        with open(os.path.join(tmp, "server.log"), errors="replace") as f:
            by_server = f.read().count("hashing in the server's process")
        if by_server:
            done += f", {by_server} hashed by the server itself"
        peak = memory_kib(process.pid, "VmHWM")
        figures = json.loads(measured.stdout.strip().splitlines()[-1])
        figures.update(done=done, peak_above_start_mib=(peak - idle_rss) / 1024, load=load_before + "-" +
                       open("/proc/loadavg").read().split()[0])
        return figures
    finally:
        process.terminate()
        process.wait(timeout=120)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--server", action="append", required=True, help="a chati-server binary (repeat to compare)")
    parser.add_argument("--open-loop", help="default: open_loop of the first server's build tree")
    parser.add_argument("--bank", help="a SQLite bank to copy for each run (default: the sample questions)")
    parser.add_argument("--rate", type=float, default=200)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--csv-mib", type=float, default=31)
    parser.add_argument("--xlsx-rows", type=int, default=1048575)
    parser.add_argument("--rows", help="comma-separated subset of the rows")
    args = parser.parse_args()
    servers = [os.path.abspath(s) for s in args.server]
    args.open_loop = args.open_loop or os.path.join(os.path.dirname(os.path.dirname(servers[0])), "bench/service/http/open_loop")
    rows = ["idle", "one operator signing in", "two operators", "failed sign-ins from rotating addresses", "csv commit",
            "xlsx commit", "xlsx preview"]
    if args.rows:
        rows = [r for r in rows if r in args.rows.split(",")]

    with tempfile.TemporaryDirectory(prefix="chati-operators-bench-") as tmp:
        base = os.path.join(tmp, "base.sqlite")
        if args.bank:
            shutil.copyfile(args.bank, base)
        else:
            seed = os.path.join(tmp, "seed.csv")
            with open(seed, "w", encoding="utf-8") as f:
                f.write("question,answer\n原来就有的题是什么,原来的答案\n")
            subprocess.run([servers[0], "import", "--bank", base, seed], check=True, capture_output=True)
        for name, password in PASSWORDS.items():
            subprocess.run([servers[0], "operator", "add", name, "--bank", base], input=password + "\n", text=True,
                           capture_output=True)
        db = sqlite3.connect(base)
        questions = [q for (q,) in db.execute("SELECT question FROM question LIMIT 5000")]
        db.close()
        files = {"urls": os.path.join(tmp, "urls.txt")}
        with open(files["urls"], "w") as f:
            for i in range(int(args.rate * args.seconds) + 10):
                f.write("/tmbx/qutimu.php?w=" + urllib.parse.quote(questions[i % len(questions)]) + "\n")
        if any("csv" in r for r in rows):
            files["csv"] = csv_of(args.csv_mib)
        if any("xlsx" in r for r in rows):
            for key, count in (("xlsx", args.xlsx_rows), ("xlsx_preview", args.xlsx_rows + 1)):
                path = os.path.join(tmp, key + ".xlsx")
                xlsx_of(count, path)
                with open(path, "rb") as f:
                    files[key] = f.read()
        print(f"{args.rate:.0f} queries/s for {args.seconds:.0f} s a row; bank of {len(questions)} questions; "
              f"csv {len(files.get('csv', b'')) / 2**20:.1f} MiB, xlsx {len(files.get('xlsx', b'')) / 2**20:.1f} MiB")
        print("| while | server | p50 | p99 | not 2xx | peak above start | operator work | load |")
        print("|---|---|---|---|---|---|---|---|")
        for row in rows:
            for number, server in enumerate(servers):
                run_dir = os.path.join(tmp, f"run{number}")
                os.makedirs(run_dir, exist_ok=True)
                f = run_row(args, server, row, base, files, run_dir)
                print(f"| {row} | {number + 1} | {f['p50_ms']:.2f} ms | {f['p99_ms']:.2f} ms | "
                      f"{f['not_2xx'] + f['errors'] + f['late']} | {f['peak_above_start_mib']:.0f} MiB | {f['done']} | "
                      f"{f['load']} |", flush=True)
                shutil.rmtree(run_dir)


if __name__ == "__main__":
    main()
