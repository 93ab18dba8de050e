#!/usr/bin/python3
"""The operators' console in a real browser (Debian's chromium, headless, driven by chromedriver
through python3-selenium) against a real `chati-server serve` and a real SQLite bank:
- a wrong password gets no session, and the answer does not say which of the two was wrong;
- the session cookie is HttpOnly and SameSite=Strict;
- an operator answers a miss in place, and the lookup route then answers it;
- the change is in the audit table, and so are imports from the command line, which the
  question's history lists too; times are shown in the operators' time zone, named on the page;
- an operator finds a question, edits it, sees the edit in its history and answered by the lookup
  route, then removes it;
- the 题库 page's 下载备份 button downloads a copy of the bank that sqlite3 opens whole, and the
  download is in the audit;
- a GBK file with a bad row is previewed with that row's FILE:LINE, then its good rows are
  committed and answered by the lookup route; an upload past the limit gets 413;
- a question holding markup shows as text on every page;
- a POST without the CSRF token gets 403, and so does a sign-in without the sign-in form's token;
- failed sign-ins with made-up names from the operator's address do not keep the operator out;
- an operator's upload waits for its commit once: a later upload of theirs, from another
  session, takes its place;
- a page of misses far past the end is answered from that page's rows alone (the server's peak
  memory stays near where it was);
- after logout the console's pages are refused, and so they are for an operator removed meanwhile
  or given a new password, even when the session made no request in between.
Screenshots of each page go to --screenshots (default: the test's temporary folder, removed).

Usage: console_test.py --server PATH/chati-server [--screenshots DIR]
"""
import argparse
import datetime
import functools
import http.client
import json
import os
import pwd
import re
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.parse
import zoneinfo

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness"))
from checks import run_checks  # noqa: E402
from checks import wait_until as wait_within  # noqa: E402

# Generous: a miss is written within 5 s, a change answered within 2 s.
wait_until = functools.partial(wait_within, seconds=60)
PASSWORD = "correct horse battery"
NEW_PASSWORD = "a new password"
MARKUP_QUESTION = "<b>粗体</b>与<script>window.hacked=1</script>的题目是什么"
MARKUP_ANSWER = "<i>斜体答案</i>"
TIME_ZONE = "Asia/Shanghai"  # the operators' own, which the machine's (UTC here) is not


class console_under_test:
    def __init__(self, server, screenshots):
        self.server = server
        self.tmp = tempfile.mkdtemp(prefix="chati-console-test-")
        self.screenshots = screenshots or self.tmp
        os.makedirs(self.screenshots, exist_ok=True)
        self.bank = os.path.join(self.tmp, "bank.sqlite")
        self.process = None
        self.driver = None

    def chati(self, *args, stdin=None):
        return subprocess.run([self.server, *args], input=stdin, capture_output=True, text=True, timeout=120)

    def start(self):
        seed = os.path.join(self.tmp, "seed.csv")
        with open(seed, "w", encoding="utf-8") as f:
            f.write("question,answer\n原来就有的题是什么,原来的答案\n")
        assert self.chati("import", "--bank", self.bank, seed).returncode == 0
        added = self.chati("operator", "add", "老师", "--bank", self.bank, stdin=PASSWORD + "\n")
        assert added.returncode == 0, added.stderr
        self.log = open(os.path.join(self.tmp, "server.log"), "w")
        self.process = subprocess.Popen([self.server, "serve", "--bank", self.bank, "--listen", "127.0.0.1:0",
                                         "--admin-listen", "127.0.0.1:0", "--time-zone", TIME_ZONE],
                                        stdout=subprocess.PIPE, stderr=self.log, text=True)
        for line in self.process.stdout:
            if line.startswith("admin on http://"):
                self.admin = int(line.strip().rstrip("/").rsplit(":", 1)[1])
            if line.startswith("listening on http://"):
                self.port = int(line.strip().rstrip("/").rsplit(":", 1)[1])
                break
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     f"--user-data-dir={os.path.join(self.tmp, 'profile')}", "--window-size=1280,900"):
            options.add_argument(flag)
        self.downloads = os.path.join(self.tmp, "downloads")
        os.makedirs(self.downloads)
        options.add_experimental_option("prefs", {"download.default_directory": self.downloads,
                                                  "download.prompt_for_download": False})
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": self.downloads})

    def stop(self):
        if self.driver:
            self.driver.quit()
        if self.process:
            self.process.terminate()
            self.process.wait(timeout=60)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def url(self, path):
        return f"http://127.0.0.1:{self.admin}{path}"

    def answer(self, question):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.request("GET", "/tmbx/qutimu.php?w=" + urllib.parse.quote(question), headers={"Accept": "application/json"})
        matches = json.loads(conn.getresponse().read())["matches"]
        conn.close()
        return matches[0]["answer"] if matches else None

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(self.screenshots, name + ".png"))

    def log_in(self, name, password):
        self.driver.get(self.url("/login"))
        self.driver.find_element(By.NAME, "name").send_keys(name)
        self.driver.find_element(By.NAME, "password").send_keys(password)
        self.driver.find_element(By.CSS_SELECTOR, "button[type=submit]").click()

    def get_text(self, path, element_id):
        self.driver.get(self.url(path))
        return self.driver.find_element(By.ID, element_id).text

    def session_cookie(self):
        return next((c for c in self.driver.get_cookies() if c["name"] == "chati_session"), None)


def check_logging_in_sets_a_strict_http_only_cookie(c):
    c.log_in("老师", PASSWORD)
    wait_until("the overview after logging in", lambda: c.driver.current_url == c.url("/"))
    cookie = c.session_cookie()
    assert cookie and cookie["httpOnly"] and cookie["sameSite"] == "Strict", cookie
    assert len(cookie["value"]) == 64, "a session id is 256 bits in hex"
    assert c.driver.execute_script("return document.cookie") == "", "the session cookie is readable by scripts"
    c.shot("overview")


def check_a_miss_answered_in_place_is_answered_by_the_lookup(c):
    for _ in range(3):
        assert c.answer(MARKUP_QUESTION) is None
    c.driver.get(c.url("/misses"))

    def listed():
        c.driver.refresh()
        return MARKUP_QUESTION in c.driver.find_element(By.ID, "misses").text

    wait_until("the miss is listed on the misses page", listed)
    assert c.driver.execute_script("return window.hacked") is None, "markup from a question ran"
    c.shot("misses")
    row = next(r for r in c.driver.find_elements(By.CSS_SELECTOR, "#misses tr") if MARKUP_QUESTION in r.text)
    row.find_element(By.NAME, "answer").send_keys(MARKUP_ANSWER)
    row.find_element(By.NAME, "type").send_keys("填空题")
    row.find_element(By.CSS_SELECTOR, ".answer-form button").click()
    wait_until("the notice that it was saved", lambda: "已保存" in c.driver.page_source)
    assert MARKUP_QUESTION not in c.driver.find_element(By.ID, "misses").text, "an answered miss is still listed"
    wait_until("the lookup answers the question", lambda: c.answer(MARKUP_QUESTION) == MARKUP_ANSWER)

    c.driver.get(c.url("/audit"))
    audit = c.driver.find_element(By.ID, "audit").text
    assert "回答未答问题" in audit and MARKUP_QUESTION in audit and MARKUP_ANSWER in audit, audit
    assert c.driver.execute_script("return window.hacked") is None
    c.shot("audit")


def check_a_post_without_the_csrf_token_is_refused(c):
    cookie = c.session_cookie()
    form = "application/x-www-form-urlencoded"
    upload = ("--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.csv\"\r\n\r\n"
              "question,answer\nq,a\r\n--b--\r\n")
    cases = [("/misses/dismiss", form, "key=x"), ("/misses/dismiss", form, "key=x&csrf=" + "0" * 64),
             ("/bank/add", form, "question=q&answer=a"), ("/bank/remove", form, "id=1"),
             ("/import/preview", "multipart/form-data; boundary=b", upload), ("/import/commit", form, "go=1")]
    conn = http.client.HTTPConnection("127.0.0.1", c.admin, timeout=10)
    for path, content_type, body in cases:
        conn.request("POST", path, body=body,
                     headers={"Cookie": f"chati_session={cookie['value']}", "Content-Type": content_type})
        response = conn.getresponse()
        response.read()
        assert response.status == 403, f"{path} {body!r}: {response.status}"
    conn.close()


def wait_for_answer(c, question, answer):
    wait_until(f"the lookup answers {question!r} with {answer!r}", lambda: c.answer(question) == answer)


def check_a_command_line_import_is_in_the_audit_and_the_question_history(c):
    question, csv = "命令行导入的题是什么", os.path.join(c.tmp, "命令行.csv")
    for answer, replace in (("第一个答案", []), ("第二个答案", ["--replace"])):
        with open(csv, "w", encoding="utf-8") as f:
            f.write(f"question,answer\n{question},{answer}\n")
        done = c.chati("import", *replace, "--bank", c.bank, csv)
        assert done.returncode == 0, done.stderr
        wait_for_answer(c, question, answer)
    imported_at = datetime.datetime.now(zoneinfo.ZoneInfo(TIME_ZONE))
    user = pwd.getpwuid(os.geteuid()).pw_name
    audit = c.get_text("/audit", "audit")
    # Times in the operators' zone, named once on the page: the newest entry is the import just made.
    assert c.driver.find_element(By.ID, "time-zone").text == f"时间均为 {TIME_ZONE} (UTC+08:00)"
    newest = c.driver.find_element(By.CSS_SELECTOR, "#audit tbody tr td").text
    shown = datetime.datetime.strptime(newest, "%Y-%m-%d %H:%M:%S").replace(tzinfo=zoneinfo.ZoneInfo(TIME_ZONE))
    assert abs((shown - imported_at).total_seconds()) < 120, f"shown {newest}, imported at {imported_at}"
    for expected in ("命令行导入", "命令行导入（--replace）", csv, "新增 1", "修改 1", user):
        assert expected in audit, f"{expected!r} not in the audit:\n{audit}"
    c.driver.get(c.url("/bank?" + urllib.parse.urlencode({"q": question, "exact": "1"})))
    c.driver.find_element(By.LINK_TEXT, question).click()
    wait_until("the question's page", lambda: c.driver.find_elements(By.ID, "edit"))
    history = c.driver.find_element(By.ID, "history").text
    for expected in ("命令行导入", "命令行导入（--replace）", csv):
        assert expected in history, f"{expected!r} not in the question's history:\n{history}"
    c.shot("question-history-of-the-command-line")


def check_a_question_is_found_edited_and_removed(c):
    question = "原来就有的题是什么"
    # The lookup finds it from a part; the exact filter keeps only the same question.
    for query, exact, found in ((question[:6], False, True), (question[:6], True, False), (question, True, True)):
        c.driver.get(c.url("/bank?" + urllib.parse.urlencode({"q": query, **({"exact": "1"} if exact else {})})))
        listed = question in c.driver.find_element(By.ID, "results").text
        assert listed == found, (query, exact, c.driver.find_element(By.ID, "results").text)
    c.shot("bank")
    c.driver.find_element(By.LINK_TEXT, question).click()
    wait_until("the question's page", lambda: c.driver.find_elements(By.ID, "edit"))
    assert c.driver.find_element(By.ID, "question").text == question
    answer = c.driver.find_element(By.CSS_SELECTOR, "#edit input[name=answer]")
    assert answer.get_attribute("value") == "原来的答案"
    answer.clear()
    answer.send_keys("改过的答案")
    c.driver.find_element(By.CSS_SELECTOR, "#edit input[name=type]").send_keys("问答题")
    c.driver.find_element(By.CSS_SELECTOR, "#edit button").click()
    wait_until("the notice that it was saved", lambda: "已保存" in c.driver.page_source)
    history = c.driver.find_element(By.ID, "history").text
    assert "修改题目" in history and "原来的答案" in history and "改过的答案" in history, history
    c.shot("question")
    wait_for_answer(c, question, "改过的答案")

    question_page = c.driver.current_url
    c.driver.find_element(By.CSS_SELECTOR, "#remove button").click()
    wait_until("the notice that it was removed", lambda: "已删除" in c.driver.page_source)
    wait_for_answer(c, question, None)
    c.driver.get(question_page)
    assert "题库里没有这道题" in c.driver.page_source, "a removed question's page"
    c.driver.find_element(By.LINK_TEXT, "返回控制台")
    c.shot("question-removed")
    audit_page = c.get_text("/audit", "audit")
    assert "删除题目" in audit_page and "改过的答案" in audit_page, audit_page


UPLOAD_ROWS = [("光合作用的产物是什么", "葡萄糖和氧气"), ("", "没有题目的行"), ("长城始建于哪个朝代", "春秋战国"),
               (MARKUP_QUESTION + "之二", MARKUP_ANSWER)]


def check_the_backup_button_downloads_a_copy_of_the_bank(c):
    c.driver.get(c.url("/bank"))
    button = c.driver.find_element(By.CSS_SELECTOR, "#backup button")
    assert button.text == "下载备份", button.text
    c.shot("bank-backup")
    button.click()

    # The browser reserves the file's name (an empty file) before it writes the download beside it
    # as .crdownload: the copy is there when that is gone.
    def downloaded():
        names = os.listdir(c.downloads)
        if any(n.endswith(".crdownload") for n in names):
            return None
        names = [n for n in names if n.endswith(".sqlite") and os.path.getsize(os.path.join(c.downloads, n)) > 0]
        return names[0] if names else None
    wait_until("the bank's copy downloaded", downloaded)
    name = downloaded()
    assert re.fullmatch(r"bank-\d{8}-\d{6}\.sqlite", name), name
    copy = sqlite3.connect(os.path.join(c.downloads, name))
    bank = sqlite3.connect(f"file:{c.bank}?mode=ro", uri=True)
    try:
        assert copy.execute("PRAGMA integrity_check").fetchone()[0] == "ok"
        questions = "SELECT question, answer FROM question ORDER BY id"
        assert copy.execute(questions).fetchall() == bank.execute(questions).fetchall()
        assert copy.execute("SELECT id FROM bank_id").fetchone() != bank.execute("SELECT id FROM bank_id").fetchone()
    finally:
        copy.close()
        bank.close()
    assert c.get_text("/audit", "audit").find("下载备份") >= 0, "the download is not in the audit"


def check_a_file_with_a_bad_row_is_previewed_then_committed(c):
    upload = os.path.join(c.tmp, "题目.csv")
    with open(upload, "w", encoding="gbk") as f:
        f.write("question,answer\n" + "".join(f'"{q}","{a}"\n' for q, a in UPLOAD_ROWS))
    c.driver.get(c.url("/import"))
    c.shot("import")
    c.driver.find_element(By.CSS_SELECTOR, "input[type=file]").send_keys(upload)
    c.driver.find_element(By.CSS_SELECTOR, "#upload button").click()
    wait_until("the preview", lambda: c.driver.find_elements(By.ID, "problems"))
    problems = c.driver.find_element(By.ID, "problems").text.splitlines()
    assert len(problems) == 1 and problems[0].startswith("题目.csv:3: "), problems
    preview = c.driver.find_element(By.ID, "preview").text
    assert all(q in preview for q, _ in UPLOAD_ROWS if q) and "GBK" in c.driver.page_source, preview
    assert c.driver.execute_script("return window.hacked") is None, "markup from an upload ran"
    c.shot("import-preview")
    assert c.answer(UPLOAD_ROWS[0][0]) is None, "a previewed file was imported before its commit"
    c.driver.find_element(By.CSS_SELECTOR, "#commit button").click()
    wait_until("the notice of the import", lambda: "已导入" in c.driver.page_source)
    assert "新增 3 道" in c.driver.page_source and "跳过有问题的 1 行" in c.driver.page_source
    for q, a in UPLOAD_ROWS:
        if q:
            wait_for_answer(c, q, a)


def check_an_upload_past_the_limit_is_refused(c):
    cookie = c.session_cookie()
    with socket.create_connection(("127.0.0.1", c.admin), timeout=10) as s:
        s.sendall(f"POST /import/preview HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: chati_session={cookie['value']}\r\n"
                  "Content-Type: multipart/form-data; boundary=x\r\nContent-Length: 40000000\r\n\r\n".encode())
        response = b""
        while b"</html>" not in response:
            part = s.recv(65536)
            if not part:
                break
            response += part
    status = response.split(b"\r\n", 1)[0]
    assert status.startswith(b"HTTP/1.1 413"), status
    assert "32 MiB" in response.decode("utf-8", "replace"), response


def check_markup_shows_as_text_on_every_page(c):
    c.driver.get(c.url("/bank?" + urllib.parse.urlencode({"q": MARKUP_QUESTION})))
    c.driver.find_element(By.LINK_TEXT, MARKUP_QUESTION).click()
    wait_until("the question's page", lambda: c.driver.find_elements(By.ID, "edit"))
    question_page = c.driver.current_url[len(c.url("")):]
    pages = {"/": "top-misses", "/misses": "misses", "/bank?" + urllib.parse.urlencode({"q": MARKUP_QUESTION}): "results",
             question_page: "question", "/audit": "audit"}
    for path, element in pages.items():
        text = c.get_text(path, element)
        assert c.driver.execute_script("return window.hacked") is None, f"markup ran on {path}"
        assert not c.driver.find_elements(By.CSS_SELECTOR, "main b, main i, main script"), f"markup became tags on {path}"
        if element in ("results", "question", "audit"):
            assert MARKUP_QUESTION in text, f"{path}: {text}"
    c.shot("audit-after-changes")


def check_after_logout_the_pages_are_refused(c):
    c.driver.get(c.url("/"))
    c.shot("overview-after-queries")
    old_cookie = c.session_cookie()["value"]
    old_token = c.driver.find_element(By.CSS_SELECTOR, "header input[name=csrf]").get_attribute("value")
    c.driver.find_element(By.CSS_SELECTOR, "header form button").click()
    wait_until("the login page after logout", lambda: c.driver.current_url == c.url("/login"))
    assert c.session_cookie() is None, "the cookie outlives the session"
    for path in ("/", "/misses", "/bank", "/bank/question?id=1", "/import", "/audit"):
        c.driver.get(c.url(path))
        assert c.driver.current_url == c.url("/login"), f"{path} after logout: {c.driver.current_url}"
    # The ended session's cookie and token, sent again, change nothing.
    conn = http.client.HTTPConnection("127.0.0.1", c.admin, timeout=10)
    for path, content_type, body in (
            ("/bank/add", "application/x-www-form-urlencoded", f"question=q&answer=a&csrf={old_token}"),
            ("/import/preview", "multipart/form-data; boundary=b",
             f'--b\r\nContent-Disposition: form-data; name="csrf"\r\n\r\n{old_token}\r\n--b--\r\n')):
        conn.request("POST", path, body=body, headers={"Cookie": f"chati_session={old_cookie}", "Content-Type": content_type})
        response = conn.getresponse()
        response.read()
        assert response.status == 403, f"{path} after logout: {response.status}"
    conn.close()


def sign_in_form(conn):
    """The sign-in form's token and the cookie that goes with it."""
    conn.request("GET", "/login")
    response = conn.getresponse()
    page = response.read().decode()
    cookie = response.getheader("Set-Cookie", "").split(";", 1)[0]
    token = re.search(r'name="csrf" value="([0-9a-f]{64})"', page).group(1)
    assert cookie == "chati_login=" + token, (cookie, token)
    return token, cookie


def post_sign_in(conn, fields, cookie=None):
    headers = {"Content-Type": "application/x-www-form-urlencoded"}
    if cookie:
        headers["Cookie"] = cookie
    conn.request("POST", "/login", body=urllib.parse.urlencode(fields), headers=headers)
    response = conn.getresponse()
    response.read()
    return response


def check_a_sign_in_without_the_forms_token_is_refused(c):
    conn = http.client.HTTPConnection("127.0.0.1", c.admin, timeout=30)
    token, cookie = sign_in_form(conn)
    other_token, _ = sign_in_form(conn)
    right = {"name": "老师", "password": PASSWORD}
    for fields, sent_cookie in ((right, None), (dict(right, csrf=token), None), (right, cookie),
                                (dict(right, csrf=other_token), cookie)):
        response = post_sign_in(conn, fields, sent_cookie)
        assert response.status == 403, (fields, sent_cookie, response.status)
        assert "chati_session" not in (response.getheader("Set-Cookie") or "")
    response = post_sign_in(conn, dict(right, csrf=token), cookie)
    assert response.status == 303 and response.getheader("Set-Cookie", "").startswith("chati_session="), response.status
    conn.close()


def check_made_up_names_do_not_keep_the_operator_out(c):
    conn = http.client.HTTPConnection("127.0.0.1", c.admin, timeout=60)
    token, cookie = sign_in_form(conn)
    for i in range(10):
        response = post_sign_in(conn, {"name": f"猜的名字{i}", "password": "guess", "csrf": token}, cookie)
        assert response.status == 401, (i, response.status)
    response = post_sign_in(conn, {"name": "老师", "password": PASSWORD, "csrf": token}, cookie)
    assert response.status == 303, f"the operator was refused after others' failures: {response.status}"
    conn.close()


def multipart(fields, file_name, data):
    boundary = "----chati-test"
    body = "".join(f'--{boundary}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n{v}\r\n' for k, v in fields.items())
    body += (f'--{boundary}\r\nContent-Disposition: form-data; name="file"; filename="{file_name}"\r\n'
             f"Content-Type: text/csv\r\n\r\n{data}\r\n--{boundary}--\r\n")
    return body.encode(), "multipart/form-data; boundary=" + boundary


class signed_in_session:
    """An operator's session over plain HTTP, beside the browser's."""

    def __init__(self, c, password=PASSWORD):
        self.conn = http.client.HTTPConnection("127.0.0.1", c.admin, timeout=60)
        token, cookie = sign_in_form(self.conn)
        response = post_sign_in(self.conn, {"name": "老师", "password": password, "csrf": token}, cookie)
        assert response.status == 303, response.status
        self.cookie = response.getheader("Set-Cookie").split(";", 1)[0]
        self.token = re.search(r'name="csrf" value="([0-9a-f]{64})"', self.get("/import")[1]).group(1)

    def get(self, path):
        self.conn.request("GET", path, headers={"Cookie": self.cookie})
        response = self.conn.getresponse()
        return response.status, response.read().decode()

    def post(self, path, body, content_type="application/x-www-form-urlencoded"):
        self.conn.request("POST", path, body=body, headers={"Cookie": self.cookie, "Content-Type": content_type})
        response = self.conn.getresponse()
        return response.status, response.read().decode()


def check_an_operators_later_upload_takes_the_place_of_the_waiting_one(c):
    first, second = signed_in_session(c), signed_in_session(c)
    for session, question, answer in ((first, "第一个会话上传的题是什么", "甲的答案"),
                                      (second, "第二个会话上传的题是什么", "乙的答案")):
        body, content_type = multipart({"csrf": session.token}, "one.csv", f"question,answer\n{question},{answer}\n")
        status, page = session.post("/import/preview", body, content_type)
        assert status == 200, (status, page)
    status, page = first.post("/import/commit", urllib.parse.urlencode({"csrf": first.token}))
    assert status == 409, f"the first session's upload was still held: {status}"
    status, page = second.post("/import/commit", urllib.parse.urlencode({"csrf": second.token}))
    assert status == 303, (status, page)
    wait_for_answer(c, "第二个会话上传的题是什么", "乙的答案")
    assert c.answer("第一个会话上传的题是什么") != "甲的答案", "the replaced upload was imported"


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))


def check_a_page_of_misses_far_past_the_end_reads_only_that_page(c):
    count, example = 100000, "很长的未答问题" * 50
    db = sqlite3.connect(c.bank, timeout=60)
    now = int(time.time())
    db.executemany("INSERT OR IGNORE INTO miss(key, example, count, first_seen, last_seen, nearest, nearest_score) "
                   "VALUES(?, ?, 1, ?, ?, '', 0)",
                   ((f"填充的未答问题{i}", example + str(i), now, now) for i in range(count)))
    db.commit()
    session = signed_in_session(c)
    before = peak_memory_kib(c.process.pid)
    status, page = session.get("/misses?page=100000")
    after = peak_memory_kib(c.process.pid)
    assert status == 200 and 'id="misses"' in page, status
    assert after - before < 48 * 1024, f"the server's peak memory grew {(after - before) // 1024} MiB for one page"
    db.execute("DELETE FROM miss WHERE key LIKE '填充的未答问题%'")
    db.commit()
    db.close()


def check_a_new_password_ends_the_sessions_of_the_old_one(c):
    c.log_in("老师", PASSWORD)
    wait_until("the overview after logging in", lambda: c.driver.current_url == c.url("/"))
    quiet = signed_in_session(c)
    # The password is changed the only way there is, with no request of either session between.
    assert c.chati("operator", "remove", "老师", "--bank", c.bank).returncode == 0
    assert c.chati("operator", "add", "老师", "--bank", c.bank, stdin=NEW_PASSWORD + "\n").returncode == 0
    c.driver.get(c.url("/misses"))
    assert c.driver.current_url == c.url("/login"), "a session of the old password goes on"
    status, _ = quiet.get("/misses")
    assert status == 303, f"a session of the old password goes on: {status}"
    renewed = signed_in_session(c, NEW_PASSWORD)
    assert renewed.get("/misses")[0] == 200
    assert c.chati("operator", "remove", "老师", "--bank", c.bank).returncode == 0
    assert c.chati("operator", "add", "老师", "--bank", c.bank, stdin=PASSWORD + "\n").returncode == 0


def check_a_removed_operator_loses_their_session(c):
    c.log_in("老师", PASSWORD)
    wait_until("the overview after logging in again", lambda: c.driver.current_url == c.url("/"))
    listed = c.chati("operator", "list", "--bank", c.bank)
    assert listed.returncode == 0 and listed.stdout.startswith("老师\t"), listed.stdout
    assert c.chati("operator", "remove", "老师", "--bank", c.bank).returncode == 0
    c.driver.get(c.url("/misses"))
    assert c.driver.current_url == c.url("/login"), "a removed operator's session goes on"


def check_a_wrong_password_gets_no_session(c):
    c.log_in("老师", "not the password")
    wait_until("the login page says no", lambda: c.driver.find_elements(By.ID, "login-error"))
    wrong_password = c.driver.find_element(By.ID, "login-error").text
    c.shot("login-refused")
    assert c.session_cookie() is None
    c.log_in("没有这个人", "not the password")
    wait_until("the login page says no", lambda: c.driver.find_elements(By.ID, "login-error"))
    text = c.driver.find_element(By.ID, "login-error").text
    # The second try is slowed down or refused the same way: it never names what was wrong.
    assert text == wrong_password or "秒后再试" in text, (wrong_password, text)
    assert c.session_cookie() is None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--screenshots")
    args = parser.parse_args()
    c = console_under_test(os.path.abspath(args.server), args.screenshots)
    checks = [check_logging_in_sets_a_strict_http_only_cookie, check_a_miss_answered_in_place_is_answered_by_the_lookup,
              check_a_post_without_the_csrf_token_is_refused,
              check_a_command_line_import_is_in_the_audit_and_the_question_history,
              check_a_question_is_found_edited_and_removed, check_the_backup_button_downloads_a_copy_of_the_bank,
              check_a_file_with_a_bad_row_is_previewed_then_committed, check_an_upload_past_the_limit_is_refused,
              check_markup_shows_as_text_on_every_page, check_a_sign_in_without_the_forms_token_is_refused,
              check_made_up_names_do_not_keep_the_operator_out,
              check_an_operators_later_upload_takes_the_place_of_the_waiting_one,
              check_a_page_of_misses_far_past_the_end_reads_only_that_page,
              check_after_logout_the_pages_are_refused, check_a_new_password_ends_the_sessions_of_the_old_one,
              check_a_removed_operator_loses_their_session, check_a_wrong_password_gets_no_session]
    return run_checks(checks, c, set_up=console_under_test.start, tear_down=console_under_test.stop)


if __name__ == "__main__":
    sys.exit(main())
