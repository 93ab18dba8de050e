#!/usr/bin/env python3
"""What hostile inputs cost two builds of chati-server side by side: peak memory and bank size.

For each build (--before, --after) and each input, in a fresh process each time:
- `import` of a workbook with one value in column ZZZ on each of 1,000 rows, of a workbook whose
  sheet is 60 MiB of empty <c/> cells, and of one with 240 MB of shared strings: the command's peak
  RSS (ru_maxrss);
- the console's preview (POST /import/preview, signed in) of a workbook with one value in column ZZZ
  on each of 2,500 rows, of that sheet of empty cells, of those shared strings, of a 31 MiB CSV of
  commas and of a CSV of 15,000,000 bad lines: the server's peak RSS (VmHWM) above what it held once signed in;
- --misses distinct unanswered questions, then --long-misses of nearly 8 KiB that differ in their
  first characters, sent with wrk: the server's peak RSS above idle and how much the bank file grew
  once the server stopped (it writes what it counted at stop).
Prints one line per build and input, with the load average beside it.

Usage: input_bounds_bench.py --before OLD/chati-server --after NEW/chati-server [--misses N]
"""
import argparse
import http.client
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from process_figures import load_average, status_mib  # noqa: E402
from http_bench import PathSet, path_of, run_wrk  # noqa: E402
from operators_beside_students import sign_in  # noqa: E402

PASSWORD = "bench password"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def workbook(path, rows_xml, shared_xml=None):
    parts = {
        "[Content_Types].xml": "<Types/>",
        "_rels/.rels": f'<Relationships><Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<workbook xmlns:r="{REL}"><sheets><sheet name="a" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": f'<Relationships><Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/></Relationships>',
        "xl/worksheets/sheet1.xml": f"<worksheet><sheetData>{rows_xml}</sheetData></worksheet>",
    }
    if shared_xml is not None:
        parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
            "</Relationships>", f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
                                '</Relationships>')
        parts["xl/sharedStrings.xml"] = f"<sst>{shared_xml}</sst>"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, text in parts.items():
            z.writestr(name, text)
    return path


def header_row():
    return ('<row r="1"><c r="A1" t="inlineStr"><is><t>question</t></is></c>'
            '<c r="B1" t="inlineStr"><is><t>answer</t></is></c></row>')


def far_right(path, rows):
    return workbook(path, header_row() + "".join(f'<row r="{i}"><c r="ZZZ{i}"><v>1</v></c></row>'
                                                 for i in range(2, rows + 2)))


def empty_cells(path):
    return workbook(path, header_row() + '<row r="2">' + "<c/>" * (60 << 18) + "</row>")


def long_shared_strings(path):
    """240 MB of shared strings (4,000 of 60,000 bytes), within the part's 256 MiB, none used."""
    return workbook(path, header_row(), "".join(f"<si><t>{i}{'x' * 60000}</t></si>" for i in range(4000)))



def import_peak(server, file, work):
    bank = os.path.join(work, "import.sqlite")
    if os.path.exists(bank):
        os.remove(bank)
    started = time.time()
    err, peak = os.path.join(work, "import.err"), os.path.join(work, "import.peak")
    # Through GNU time, whose child is exec'd from a small process: a child forked from this one
    # would count this process's memory in its own peak.
    with open(err, "w") as said:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak, server, "import", "--bank", bank, file],
                       stdout=subprocess.DEVNULL, stderr=said)
    last = open(err, errors="replace").read().strip().splitlines()
    kib = int(open(peak).read().split()[-1])
    return kib / 1024, time.time() - started, (last[-1][:90] if last else "")


def serve(server, bank, work, *extra):
    log = open(os.path.join(work, "serve.err"), "w")
    proc = subprocess.Popen([server, "serve", "--bank", bank, "--listen", "127.0.0.1:0", "--admin-listen",
                             "127.0.0.1:0", "--snapshot-dir", work, *extra],
                            stdout=subprocess.PIPE, stderr=log, text=True)
    admin = int(re.search(r":(\d+)/", proc.stdout.readline()).group(1))
    port = int(re.search(r":(\d+)/", proc.stdout.readline()).group(1))
    return proc, port, admin


def stop(proc):
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=600)


def preview_peak(server, file, work, bank):
    proc, _, admin = serve(server, bank, work)
    try:
        cookie = sign_in(admin, "bench", PASSWORD)
        conn = http.client.HTTPConnection("127.0.0.1", admin, timeout=600)
        conn.request("GET", "/import", headers={"Cookie": cookie})
        token = re.search(r'name="csrf" value="([0-9a-f]{64})"', conn.getresponse().read().decode()).group(1)
        idle = status_mib(proc.pid, "VmRSS")
        data = open(file, "rb").read()
        boundary = "----chati-bench"
        body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\n{token}\r\n"
                f"--{boundary}\r\nContent-Disposition: form-data; name=\"file\"; "
                f"filename=\"{os.path.basename(file)}\"\r\n\r\n").encode() + data + f"\r\n--{boundary}--\r\n".encode()
        started = time.time()
        conn.request("POST", "/import/preview", body,
                     {"Cookie": cookie, "Content-Type": f"multipart/form-data; boundary={boundary}"})
        response = conn.getresponse()
        page = response.read().decode(errors="replace")
        took = time.time() - started
        said = re.search(r'<pre class="problems" id="problems">([^\n<]*)', page)
        return status_mib(proc.pid, "VmHWM") - idle, took, f"{response.status} {said.group(1)[:90] if said else ''}"
    finally:
        stop(proc)


def misses_peak(server, work, bank, paths, args):
    before = os.path.getsize(bank)
    proc, port, _ = serve(server, bank, work)
    try:
        idle = status_mib(proc.pid, "VmRSS")
        path_set = PathSet(work, "misses", paths, args.threads)
        args.duration = max(5, len(paths) // 4000)
        run_wrk(port, args, path_set)
        peak = status_mib(proc.pid, "VmHWM") - idle
    finally:
        stop(proc)
    return peak, (os.path.getsize(bank) - before) / (1 << 20)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--before", required=True)
    parser.add_argument("--after", required=True)
    parser.add_argument("--misses", type=int, default=300000)
    parser.add_argument("--long-misses", type=int, default=20000)
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--connections", type=int, default=16)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="chati-bounds-bench-")
    files = {
        "import: ZZZ on 1,000 rows": far_right(os.path.join(work, "zzz1000.xlsx"), 1000),
        "preview: ZZZ on 2,500 rows": far_right(os.path.join(work, "zzz2500.xlsx"), 2500),
        "empty <c/> cells, 60 MiB sheet": empty_cells(os.path.join(work, "empty.xlsx")),
        "240 MB of shared strings": long_shared_strings(os.path.join(work, "strings.xlsx")),
    }
    commas = os.path.join(work, "commas.csv")
    with open(commas, "w") as f:
        f.write("question,answer\n" + "," * (31 << 20) + "\n")
    bad = os.path.join(work, "bad.csv")
    with open(bad, "w") as f:
        f.write("question,answer\n" + "x\n" * 15000000)
    rng = random.Random(26)
    short = [path_of(f"题库里没有的第{i}个问题{rng.random()}") for i in range(args.misses)]
    tail = "q" * 7000
    long = [path_of(f"z{i}x{rng.random()}{tail}") for i in range(args.long_misses)]
    for name, server in (("before", args.before), ("after", args.after)):
        seed = os.path.join(work, f"seed-{name}.csv")
        with open(seed, "w") as f:
            f.write("question,answer\n中国的首都是哪里？,北京\n")
        bank = os.path.join(work, f"{name}.sqlite")
        subprocess.run([server, "import", "--bank", bank, seed], check=True, capture_output=True)
        subprocess.run([server, "operator", "add", "bench", "--bank", bank], input=f"{PASSWORD}\n{PASSWORD}\n",
                       text=True, check=True, capture_output=True)
        for label, file in (("import: ZZZ on 1,000 rows", files["import: ZZZ on 1,000 rows"]),
                            ("import: empty <c/> cells, 60 MiB sheet", files["empty <c/> cells, 60 MiB sheet"]),
                            ("import: 240 MB of shared strings", files["240 MB of shared strings"])):
            peak, took, said = import_peak(server, file, work)
            print(f"{name:6} {label:42} peak RSS {peak:8.0f} MiB  {took:6.1f} s  load {load_average()}  | {said}", flush=True)
        for label, file in (("preview: ZZZ on 2,500 rows", files["preview: ZZZ on 2,500 rows"]),
                            ("preview: empty <c/> cells, 60 MiB sheet", files["empty <c/> cells, 60 MiB sheet"]),
                            ("preview: 240 MB of shared strings", files["240 MB of shared strings"]),
                            ("preview: 31 MiB CSV of commas", commas),
                            ("preview: 15,000,000 bad lines", bad)):
            peak, took, said = preview_peak(server, file, work, bank)
            print(f"{name:6} {label:42} +RSS {peak:8.0f} MiB  {took:6.1f} s  load {load_average()}  | {said}", flush=True)
        for label, paths in ((f"misses: {len(short):,} distinct", short),
                             (f"misses: {len(long):,} of 8 KiB", long)):
            peak, grew = misses_peak(server, work, bank, paths, args)
            print(f"{name:6} {label:42} +RSS {peak:8.0f} MiB  bank +{grew:7.1f} MiB  load {load_average()}", flush=True)


if __name__ == "__main__":
    main()
