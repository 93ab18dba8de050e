#!/usr/bin/env python3
"""What the console's 下载备份 costs the server in memory: a bank of --rows questions, the server
signed in to, its RSS (VmRSS) once idle, then the download read in pieces to a file, and the
server's peak RSS (VmHWM) above that idle figure, beside the downloaded file's size. The copy is
sent from a file a piece at a time, so the peak should stay far below the file's size.
Prints one line with the load average beside it.

Usage: download_memory.py --server BUILD/chati-server [--rows 100000]
"""
import argparse
import http.client
import os
import re
import signal
import subprocess
import tempfile
import time
import urllib.parse

from process_figures import load_average, status_mib

PASSWORD = "bench password for the console"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--rows", type=int, default=100000)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        bank = os.path.join(work, "bank.sqlite")
        rows = os.path.join(work, "rows.csv")
        with open(rows, "w") as f:
            f.write("question,answer\n")
            for i in range(args.rows):
                f.write(f"备份下载第{i}题：一段题干，长一些的文字，说明题目在问什么，{i * 7919 % 100003},答案{i}\n")
        subprocess.run([args.server, "import", "--bank", bank, rows], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([args.server, "operator", "add", "bench", "--bank", bank], check=True,
                       input=PASSWORD + "\n", text=True, stdout=subprocess.DEVNULL)
        log = open(os.path.join(work, "serve.err"), "w")
        proc = subprocess.Popen([args.server, "serve", "--bank", bank, "--listen", "127.0.0.1:0",
                                 "--admin-listen", "127.0.0.1:0"],
                                stdout=subprocess.PIPE, stderr=log, text=True)
        try:
            admin = int(re.search(r":(\d+)/", proc.stdout.readline()).group(1))
            proc.stdout.readline()  # listening: ready
            conn = http.client.HTTPConnection("127.0.0.1", admin, timeout=600)
            conn.request("GET", "/login")
            response = conn.getresponse()
            response.read()
            token = re.search(r"chati_login=([0-9a-f]+)", response.getheader("Set-Cookie")).group(1)
            conn.request("POST", "/login",
                         urllib.parse.urlencode({"name": "bench", "password": PASSWORD, "csrf": token}),
                         {"Content-Type": "application/x-www-form-urlencoded",
                          "Cookie": f"chati_login={token}"})
            response = conn.getresponse()
            response.read()
            cookie = re.search(r"chati_session=[0-9a-f]+", response.getheader("Set-Cookie")).group(0)
            conn.request("GET", "/bank", headers={"Cookie": cookie})
            csrf = re.search(r'name="csrf" value="([0-9a-f]+)"', conn.getresponse().read().decode()).group(1)
            time.sleep(1)
            # The peak counted from here on, not the start-up's (index build).
            with open(f"/proc/{proc.pid}/clear_refs", "w") as f:
                f.write("5")
            idle = status_mib(proc.pid, "VmRSS")
            started = time.time()
            conn.request("POST", "/bank/backup", urllib.parse.urlencode({"csrf": csrf}),
                         {"Cookie": cookie, "Content-Type": "application/x-www-form-urlencoded"})
            response = conn.getresponse()
            copy = os.path.join(work, "downloaded.sqlite")
            with open(copy, "wb") as out:
                while piece := response.read(1 << 16):
                    out.write(piece)
            took = time.time() - started
            peak = status_mib(proc.pid, "VmHWM") - idle
            size = os.path.getsize(copy) / (1 << 20)
            print(f"rows {args.rows}: status {response.status}, file {size:.1f} MiB in {took:.1f} s, "
                  f"server RSS idle {idle:.1f} MiB, peak above idle {peak:.1f} MiB (load {load_average()})")
        finally:
            proc.send_signal(signal.SIGTERM)
            proc.wait(timeout=60)


if __name__ == "__main__":
    main()
