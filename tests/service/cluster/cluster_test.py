#!/usr/bin/env python3
"""The lookup service as several servers over one PostgreSQL bank, as scripts/cluster starts it.

Starts a private cluster (primary, standby, two replicas reading the standby, nginx in front) in a
temporary folder on free ports, plus one more server reading the primary (where changes are
announced by notification, not only found by polling), and checks over real HTTP:
- an import into the printed bank URL is answered by every server and through the front;
- `import --replace` changes the answer everywhere; `remove` stops it being answered;
- queries during all of that never fail;
- with the standby stopped the replicas answer from memory, say so on /healthz (status "stale")
  and stay ready; a replica started meanwhile waits for the standby (status "loading", /readyz and
  queries 503); all catch up on what was imported meanwhile once it is back;
- a replica killed with SIGKILL under load costs no failed request through the front;
- `scripts/cluster start replica N` brings a killed replica back on its port, `stop replica N`
  takes one away; `up` in the folder of a running cluster refuses before it builds anything;
- an import whose primary shuts down under it fails with one clear line, and the bank is as before;
- a JSON Lines row with half a surrogate pair, or a NUL, is reported and skipped, the file's other
  rows imported;
- a bank restored from a dump, or dropped and made anew, under the running servers is read whole:
  they answer what it holds now, not what they had;
- the bank's password is on no process's command line, and a server shows a bank URL as its user,
  host, port and database only, whatever shape the password has in it;
- Prometheus, asked through its own query API, sees every replica up and counts a query sent
  through the front;
- the questions two replicas could not answer are written to the primary, their counts added up,
  and `misses` lists them;
- an operator adds a question on one replica's console, edits it on the other's (which shows both
  changes in its history) and removes it on the first: every server follows each change; after the
  primary restarts, a console signed in before works again and its change is answered.
Everything is torn down at the end, also on failure.

Usage: cluster_test.py --server PATH/chati-server --source PROJECT_DIR
"""
import argparse
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness"))
from checks import free_port, run_checks, wait_until  # noqa: E402

PGBIN = "/usr/lib/postgresql/15/bin"
KNOWN = ("中华人民共和国的首都是哪座城市？", "北京")  # from the sample questions the bank starts with


def query_path(question):
    return "/tmbx/qutimu.php?w=" + urllib.parse.quote(question)


def get_json(port, path, conn=None):
    own = conn is None
    conn = conn or http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("GET", path, headers={"Accept": "application/json"})
        response = conn.getresponse()
        body = response.read()
        if response.status != 200:
            raise RuntimeError(f"{path} on port {port}: status {response.status}")
        return json.loads(body)
    finally:
        if own:
            conn.close()


def answer(port, question):
    """The confident answer of one server to a question, or None."""
    matches = get_json(port, query_path(question))["matches"]
    return matches[0]["answer"] if matches else None


class load:
    """Threads asking a known question over keep-alive connections until stopped; counts failures."""

    def __init__(self, ports, threads_per_port=2):
        self.stopped = threading.Event()
        self.lock = threading.Lock()
        self.done = 0
        self.failures = []
        self.threads = [threading.Thread(target=self.run, args=(p,)) for p in ports for _ in range(threads_per_port)]
        for t in self.threads:
            t.start()

    def run(self, port):
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        while not self.stopped.is_set():
            try:
                got = get_json(port, query_path(KNOWN[0]), conn)
                ok = got["matches"] and got["matches"][0]["answer"] == KNOWN[1]
                with self.lock:
                    self.done += 1
                    if not ok:
                        self.failures.append(f"port {port}: wrong answer {got}")
            except (OSError, RuntimeError, http.client.HTTPException) as e:
                with self.lock:
                    self.failures.append(f"port {port}: {e!r}")
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)

    def wait_for_requests(self, count):
        start = self.done
        wait_until(f"{count} more queries under load", lambda: self.done >= start + count)

    def stop(self):
        self.stopped.set()
        for t in self.threads:
            t.join()
        return self.failures


class cluster_under_test:
    def __init__(self, server, source):
        self.server = server
        self.script = os.path.join(source, "scripts", "cluster")
        self.tmp = tempfile.mkdtemp(prefix="chati-cluster-test-")
        # PostgreSQL and nginx may run as another user (when the tests run as root).
        os.chmod(self.tmp, 0o755)
        self.dir = os.path.join(self.tmp, "cluster")
        self.primary_reader = None

    def up(self):
        out = subprocess.run(
            [self.script, "up", "--no-rate-limit", "--down-with", str(os.getpid()), "--replicas", "2", "--port", str(free_port()), "--server", self.server,
             "--dir", self.dir, "--no-fsync"],
            stdout=subprocess.PIPE, text=True, timeout=300, check=True).stdout
        self.lines = out.splitlines()
        lines = [line.split() for line in self.lines]
        self.bank = next(l[1] for l in lines if l[0] == "bank")
        # The servers and commands started from here on read the password from the file.
        os.environ["PGPASSFILE"] = next(l[1] for l in lines if l[0] == "pgpass")
        self.front = int(next(l[1] for l in lines if l[0] == "front").rsplit(":", 1)[1].rstrip("/"))
        self.replicas = [(int(l[1].rsplit(":", 1)[1].rstrip("/")), int(l[3])) for l in lines if l[0] == "replica"]
        self.metrics = next(l[1] for l in lines if l[0] == "metrics").rstrip("/")
        assert len(self.replicas) == 2, out
        self.primary_reader = subprocess.Popen(
            # Asked as fast as the load can from one address, as the replicas are (--no-rate-limit).
            [self.server, "serve", "--bank", self.bank, "--listen", "127.0.0.1:0", "--snapshot-dir", self.tmp,
             "--rate-limit", "0"],
            stdout=subprocess.PIPE, stderr=open(os.path.join(self.tmp, "primary-reader.log"), "w"), text=True)
        line = self.primary_reader.stdout.readline()
        assert line.startswith("listening on http://"), line
        self.primary_reader_port = int(line.strip().rstrip("/").rsplit(":", 1)[1])

    def admin_ports(self):
        return [int(l.split()[5].rsplit(":", 1)[1].rstrip("/")) for l in self.lines if l.startswith("replica ")]

    def servers(self):
        """Every port that answers queries: the front, each replica, the server on the primary."""
        return [self.front] + [port for port, _ in self.replicas] + [self.primary_reader_port]

    def chati(self, *args):
        return subprocess.run([self.server, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              timeout=60, check=True).stdout

    def write_csv(self, name, rows):
        path = os.path.join(self.tmp, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write("question,answer\n")
            for q, a in rows:
                f.write(f"{q},{a}\n")
        return path

    def down(self):
        if self.primary_reader:
            self.primary_reader.kill()
            self.primary_reader.wait()
        subprocess.run([self.script, "down", "--dir", self.dir, "--purge"], timeout=120)
        shutil.rmtree(self.tmp, ignore_errors=True)


def check_changes_are_answered_everywhere(c):
    question = "集群测试：长江发源于哪座山脉？"
    traffic = load(c.servers(), threads_per_port=1)
    try:
        c.chati("import", "--bank", c.bank, c.write_csv("add.csv", [(question, "唐古拉山脉")]))
        for port in c.servers():
            wait_until(f"port {port} answers the imported question", lambda: answer(port, question) == "唐古拉山脉")

        c.chati("import", "--replace", "--bank", c.bank, c.write_csv("fix.csv", [(question, "各拉丹冬峰")]))
        for port in c.servers():
            wait_until(f"port {port} answers the replaced answer", lambda: answer(port, question) == "各拉丹冬峰")

        c.chati("remove", "--bank", c.bank, c.write_csv("remove.csv", [(question, "")]))
        for port in c.servers():
            wait_until(f"port {port} no longer answers the removed question", lambda: answer(port, question) is None)
        traffic.wait_for_requests(50)
    finally:
        failures = traffic.stop()
    assert not failures, f"{len(failures)} queries failed during the changes, first: {failures[0]}"


def get_status(port, path):
    """The status and body (parsed when JSON) of one request, whatever the status."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("GET", path, headers={"Accept": "application/json"})
        response = conn.getresponse()
        body = response.read()
        is_json = response.getheader("Content-Type", "").startswith("application/json")
        return response.status, json.loads(body) if is_json else body
    finally:
        conn.close()


def check_replicas_survive_the_standby_going_away(c):
    question = "集群测试：备库停机时导入的题"
    replicas = [port for port, _ in c.replicas]
    subprocess.run([c.script, "stop", "standby", "--dir", c.dir], check=True, timeout=120)
    for port in replicas:
        wait_until(f"port {port} says its bank is stale",
                   lambda: get_json(port, "/healthz")["bank"].startswith("stale since "))
        assert get_json(port, "/healthz")["status"] == "stale"
        assert get_status(port, "/readyz")[0] == 200, "a replica answering from memory is not ready"
        assert answer(port, KNOWN[0]) == KNOWN[1], "a replica stopped answering from memory"

    # A replica that starts while its standby is away waits for it: running, healthy, not ready.
    waiting = replicas[1]
    subprocess.run([c.script, "stop", "replica", "2", "--dir", c.dir], check=True, timeout=120)
    restarted = subprocess.run([c.script, "start", "replica", "2", "--dir", c.dir], stdout=subprocess.PIPE, text=True,
                               check=True, timeout=120).stdout.split()
    c.replicas[1] = (waiting, int(restarted[3]))
    health = get_status(waiting, "/healthz")
    assert health[0] == 200 and health[1]["status"] == "loading", health
    assert get_status(waiting, "/readyz") == (503, {"ready": False, "bank": health[1]["bank"]})
    assert get_status(waiting, query_path(KNOWN[0]))[0] == 503, "a replica without its bank answered a query"

    c.chati("import", "--bank", c.bank, c.write_csv("meanwhile.csv", [(question, "有")]))
    subprocess.run([c.script, "start", "standby", "--dir", c.dir], check=True, timeout=120)
    for port in replicas:
        wait_until(f"port {port} catches up", lambda: answer(port, question) == "有")
        wait_until(f"port {port} says its bank is live", lambda: get_json(port, "/healthz")["bank"] == "live")
        assert get_json(port, "/healthz")["status"] == "ok" and get_status(port, "/readyz") == (200, {"ready": True})


def prometheus_query(c, query):
    """The samples of an instant query through Prometheus's HTTP API, as (labels, value) pairs."""
    url = urllib.parse.urlsplit(c.metrics)
    conn = http.client.HTTPConnection(url.hostname, url.port, timeout=10)
    try:
        conn.request("GET", "/api/v1/query?" + urllib.parse.urlencode({"query": query}))
        body = json.loads(conn.getresponse().read())
    finally:
        conn.close()
    if body.get("status") != "success":
        raise RuntimeError(f"query {query}: {body}")
    return [(r["metric"], float(r["value"][1])) for r in body["data"]["result"]]


def check_prometheus_watches_every_replica(c):
    replicas = {f"127.0.0.1:{port}" for port in c.admin_ports()}

    def every_replica_up():
        up = prometheus_query(c, 'up{job="chati"}')
        return {m["instance"] for m, v in up if v == 1} == replicas

    wait_until("Prometheus sees every replica up", every_replica_up)
    counted = 'sum(chati_lookups_total{outcome="answered"})'

    def answered_so_far():
        found = prometheus_query(c, counted)
        return found[0][1] if found else 0

    before = answered_so_far()
    assert answer(c.front, KNOWN[0]) == KNOWN[1]
    wait_until("Prometheus counts the query sent through the front", lambda: answered_so_far() >= before + 1)


def check_misses_of_two_replicas_add_up_on_the_primary(c):
    question = "集群测试：两台服务器都没答上来的题"
    (first, _), (second, _) = c.replicas
    for port, times in ((first, 2), (second, 3)):
        for _ in range(times):
            assert answer(port, question) is None

    def listed_count():
        for line in c.chati("misses", "--bank", c.bank, "--format", "json").splitlines():
            entry = json.loads(line)
            if entry["question"] == question:
                return entry["count"]
        return 0

    wait_until("the primary holds the misses of both replicas, added up", lambda: listed_count() == 5)


class console_client:
    """An operator signed in to one server's console over HTTP."""

    def __init__(self, admin_port, name, password):
        self.conn = http.client.HTTPConnection("127.0.0.1", admin_port, timeout=60)
        # The sign-in form's token, and the cookie that goes with it.
        status, headers, form = self.request("GET", "/login")
        token = re.search(r'name="csrf" value="([0-9a-f]{64})"', form).group(1)
        self.cookie = headers["Set-Cookie"].split(";", 1)[0]
        status, headers, _ = self.request("POST", "/login", {"name": name, "password": password, "csrf": token})
        assert status == 303, f"login on port {admin_port}: {status}"
        self.cookie = headers["Set-Cookie"].split(";", 1)[0]

    def request(self, method, path, fields=None):
        body = urllib.parse.urlencode(fields) if fields is not None else None
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
        if getattr(self, "cookie", None):
            headers["Cookie"] = self.cookie
        try:
            self.conn.request(method, path, body=body, headers=headers)
            response = self.conn.getresponse()
            # A header sent twice (Set-Cookie) joined, as getheader() does: the first one first.
            headers = {name: response.getheader(name) for name, _ in response.getheaders()}
            return response.status, headers, response.read().decode()
        except (OSError, http.client.HTTPException):
            self.conn.close()  # a new connection for the next request
            raise

    def page(self, path):
        status, _, text = self.request("GET", path)
        assert status == 200, f"{path}: {status}"
        return text

    def post(self, path, fields):
        """Posts a form with the session's CSRF token; returns where it leads."""
        token = re.search(r'name="csrf" value="([0-9a-f]{64})"', self.page("/")).group(1)
        status, headers, text = self.request("POST", path, {**fields, "csrf": token})
        assert status == 303, f"{path}: {status} {text}"
        return headers["Location"]


def check_a_change_on_one_console_is_answered_everywhere(c):
    question, password = "集群测试：控制台里加的题是什么？", "cluster console password"
    added = subprocess.run([c.server, "operator", "add", "值班老师", "--bank", c.bank], input=password + "\n",
                           capture_output=True, text=True, timeout=60)
    assert added.returncode == 0, added.stderr
    first, second = (console_client(port, "值班老师", password) for port in c.admin_ports())

    first.post("/bank/add", {"question": question, "answer": "第一个答案", "options": "", "type": "问答题"})
    for port in c.servers():
        wait_until(f"port {port} answers the question added on a console", lambda: answer(port, question) == "第一个答案")

    found = second.page("/bank?" + urllib.parse.urlencode({"q": question, "exact": "1"}))
    question_page = re.search(r'href="(/bank/question\?id=\d+)"', found).group(1)
    second.post("/bank/edit", {"id": question_page.rsplit("=", 1)[1], "answer": "改过的答案", "options": "", "type": ""})
    for port in c.servers():
        wait_until(f"port {port} answers the answer edited on another console", lambda: answer(port, question) == "改过的答案")
    history = second.page(question_page)
    assert "添加题目" in history and "修改题目" in history and "第一个答案" in history, "the question's history"

    first.post("/bank/remove", {"id": question_page.rsplit("=", 1)[1]})
    for port in c.servers():
        wait_until(f"port {port} no longer answers the question removed on a console", lambda: answer(port, question) is None)


def check_a_console_works_again_after_the_primary_restarts(c):
    question, password = "集群测试：主库重启后加的题是什么？", "cluster console password"
    console = console_client(c.admin_ports()[0], "值班老师", password)
    console.page("/bank")
    subprocess.run([c.script, "stop", "primary", "--dir", c.dir], check=True, timeout=120)
    subprocess.run([c.script, "start", "primary", "--dir", c.dir], check=True, timeout=120)
    # The request that finds the old connection gone may be refused (503); the next ones connect again.
    wait_until("the console answers again", lambda: console.request("GET", "/bank")[0] == 200)
    console.post("/bank/add", {"question": question, "answer": "重启后的答案", "options": "", "type": ""})
    for port in c.servers():
        wait_until(f"port {port} answers the question added after the restart", lambda: answer(port, question) == "重启后的答案")


def check_a_killed_replica_costs_no_request_through_the_front(c):
    traffic = load([c.front], threads_per_port=4)
    try:
        traffic.wait_for_requests(200)
        os.kill(c.replicas[0][1], signal.SIGKILL)
        traffic.wait_for_requests(1000)
    finally:
        failures = traffic.stop()
    assert not failures, f"{len(failures)} queries failed through the front, first: {failures[0]}"


def check_the_script_stops_and_starts_a_replica(c):
    def replica_line(*args):
        out = subprocess.run([c.script, *args, "--dir", c.dir], stdout=subprocess.PIPE, text=True, timeout=120,
                             check=True).stdout.split()
        return int(out[1].rsplit(":", 1)[1].rstrip("/")), int(out[3])

    port, killed_pid = c.replicas[0]
    wait_until("the killed replica is gone", lambda: not os.path.exists(f"/proc/{killed_pid}"))
    assert replica_line("start", "replica", "1")[0] == port, "replica 1 came back on another port"
    wait_until("replica 1 answers again", lambda: answer(port, KNOWN[0]) == KNOWN[1])

    other_port, other_pid = c.replicas[1]
    subprocess.run([c.script, "stop", "replica", "2", "--dir", c.dir], check=True, timeout=120)
    assert not os.path.exists(f"/proc/{other_pid}"), "replica 2 still runs after stop"
    # nginx tries replica 1 again once the 5 s it skips a failed replica are over.
    wait_until("the front answers from replica 1 alone", lambda: answer(c.front, KNOWN[0]) == KNOWN[1])
    new_port, new_pid = replica_line("start", "replica", "2")
    assert new_port == other_port and answer(new_port, KNOWN[0]) == KNOWN[1]
    c.replicas[1] = (new_port, new_pid)


def check_up_refuses_a_running_cluster_before_building(c):
    # Without --server, `up` would set up and build the project first: the refusal must come
    # before that, as its one line.
    result = subprocess.run([c.script, "up", "--dir", c.dir], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, timeout=120)
    assert result.returncode != 0, "a second up in the same folder succeeded"
    assert result.stderr.splitlines() == [f"cluster: a cluster is already running in {c.dir} "
                                          f"(scripts/cluster down --dir {c.dir})"], result.stderr


def check_an_import_cut_off_by_the_primary_says_so_in_one_line(c):
    rows = [(f"集群测试：中断的导入第{i}题", f"答{i}") for i in range(200000)]
    path = c.write_csv("cut.csv", rows)
    importing = subprocess.Popen([c.server, "import", "--bank", c.bank, path], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
    try:
        def import_connected():
            sessions = subprocess.run(["psql", "-Atc", "SELECT count(*) FROM pg_stat_activity "
                                       "WHERE application_name = 'chati-server' AND backend_type = 'client backend'",
                                       c.bank], capture_output=True, text=True, timeout=30).stdout.strip()
            return sessions not in ("", "0") or importing.poll() is not None
        wait_until("the import is connected", import_connected)
        subprocess.run([c.script, "stop", "primary", "--dir", c.dir], check=True, timeout=120)
        out, err = importing.communicate(timeout=60)
    finally:
        if importing.poll() is None:
            importing.kill()
        subprocess.run([c.script, "start", "primary", "--dir", c.dir], check=True, timeout=120)
    assert importing.returncode == 1, f"status {importing.returncode}: {out} {err}"
    # Whether it happens while the bank is opened or while the file goes in, and whether the
    # server's last word arrives before the connection drops, is up to the timing.
    one_line = "(" + re.escape(f"{path}: not imported") + r"|chati-server: bank \S+)" + \
        r": lost the connection to the database server( \(terminating connection due to administrator command\))?\n"
    assert re.fullmatch(one_line, err), f"not one clear line: {err!r}"
    wait_until("the primary's server follows it again",
               lambda: get_json(c.primary_reader_port, "/healthz")["bank"] == "live")
    assert answer(c.primary_reader_port, rows[0][0]) != rows[0][1], "a row of the failed import is answered"


def check_a_row_postgresql_cannot_store_costs_that_row_alone(c):
    path = os.path.join(c.tmp, "surrogate.jsonl")
    with open(path, "w", encoding="utf-8") as f:
        f.write('{"question": "集群测试：代理对之前的题", "answer": "前"}\n')
        f.write('{"question": "集群测试：半个代理对\\ud800的题", "answer": "坏"}\n')
        f.write('{"question": "集群测试：代理对之后的题", "answer": "后"}\n')
        f.write('{"question": "集群测试：带空字符的题", "answer": "坏\\u0000"}\n')
    done = subprocess.run([c.server, "import", "--bank", c.bank, path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=60)
    assert done.returncode == 3, f"status {done.returncode}: {done.stdout} {done.stderr}"
    assert re.fullmatch(re.escape(path) + r":2: [^\n]+\n" + re.escape(path) + r":4: [^\n]+\n", done.stderr), done.stderr
    for question, expected in (("集群测试：代理对之前的题", "前"), ("集群测试：代理对之后的题", "后")):
        wait_until(f"the primary's server answers {question}",
                   lambda: answer(c.primary_reader_port, question) == expected)


def postgresql_tool(c, name, *args):
    subprocess.run([os.path.join(PGBIN, name), *args], check=True, timeout=120, capture_output=True)


def expect_every_server_to_hold(c, present, absent, count):
    for port in c.servers()[1:]:
        for question, expected in present:
            wait_until(f"port {port} answers {question}", lambda: answer(port, question) == expected)
        for question, expected in absent:
            wait_until(f"port {port} no longer answers {question}", lambda: answer(port, question) != expected)
        wait_until(f"port {port} holds {count} questions and is live",
                   lambda: get_json(port, "/healthz")["questions"] == count and
                   get_json(port, "/healthz")["bank"] == "live")


def check_a_bank_restored_from_a_dump_is_read_whole(c):
    dump = os.path.join(c.tmp, "bank.dump")
    postgresql_tool(c, "pg_dump", "-Fc", "-f", dump, c.bank)
    count = get_json(c.primary_reader_port, "/healthz")["questions"]
    added = ("集群测试：备份之后导入的题", "备份之后")
    c.chati("import", "--bank", c.bank, c.write_csv("after-dump.csv", [added]))
    for port in c.servers():
        wait_until(f"port {port} answers the question imported after the dump", lambda: answer(port, added[0]) == added[1])
    postgresql_tool(c, "pg_restore", "--clean", "--if-exists", "--single-transaction", "-d", c.bank, dump)
    expect_every_server_to_hold(c, [KNOWN], [added], count)


def check_a_dump_restored_under_a_snapshot_is_read_whole(c):
    """A dump restored while a server is stopped, then edited as far as the log position of that
    server's snapshot: the snapshot is of a bank that is no longer there, so it is not used."""
    dump = os.path.join(c.tmp, "before-snapshot.dump")
    postgresql_tool(c, "pg_dump", "-Fc", "-f", dump, c.bank)
    gone = ("集群测试：快照里有而恢复后没有的题", "快照里的答案")
    kept = ("集群测试：恢复之后导入的另一题", "恢复后的答案")
    c.chati("import", "--bank", c.bank, c.write_csv("in-snapshot.csv", [gone]))
    snapshots = os.path.join(c.tmp, "restored-snapshots")
    os.mkdir(snapshots)
    log_path = os.path.join(c.tmp, "restored-server.log")

    def start():
        server = subprocess.Popen([c.server, "serve", "--bank", c.bank, "--listen", "127.0.0.1:0", "--snapshot-dir",
                                   snapshots, "--rate-limit", "0"],
                                  stdout=subprocess.PIPE, stderr=open(log_path, "a"), text=True)
        line = server.stdout.readline()
        assert line.startswith("listening on http://"), line
        return server, int(line.strip().rstrip("/").rsplit(":", 1)[1])

    server, port = start()
    try:
        wait_until("the snapshot is written", lambda: "index snapshot" in open(log_path).read() and
                   " written:" in open(log_path).read())
        assert answer(port, gone[0]) == gone[1]
    finally:
        server.terminate()
        server.wait(timeout=60)
    postgresql_tool(c, "pg_restore", "--clean", "--if-exists", "--single-transaction", "-d", c.bank, dump)
    c.chati("import", "--bank", c.bank, c.write_csv("after-restore.csv", [kept]))
    server, port = start()
    try:
        wait_until("the restarted server is ready", lambda: get_json(port, "/healthz")["bank"] == "live")
        health = get_json(port, "/healthz")
        assert health["index"] == "read whole", health
        assert answer(port, kept[0]) == kept[1]
        assert answer(port, gone[0]) != gone[1]
    finally:
        server.terminate()
        server.wait(timeout=60)


def check_a_bank_made_anew_is_read_whole(c):
    postgresql_tool(c, "psql", "-q", "-c", "DROP SCHEMA public CASCADE; CREATE SCHEMA public", c.bank)
    fresh = [(f"集群测试：新建的库第{i}题", f"新{i}") for i in range(3)]
    c.chati("import", "--bank", c.bank, c.write_csv("anew.csv", fresh))
    expect_every_server_to_hold(c, fresh, [KNOWN], len(fresh))


def check_no_password_is_shown(c):
    # The folder is the caller's, which another user may pass through but not list or write; the
    # state file with the password is the caller's alone.
    assert os.stat(c.dir).st_uid == os.getuid(), os.stat(c.dir)
    assert os.stat(c.dir).st_mode & 0o777 in (0o700, 0o711), oct(os.stat(c.dir).st_mode)
    assert os.stat(os.path.join(c.dir, "state")).st_mode & 0o777 == 0o600
    with open(os.path.join(c.dir, "state")) as f:
        password = next(line.split("=", 1)[1].strip() for line in f if line.startswith("password="))
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command_line = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue  # ended meanwhile
        assert password not in command_line, f"the password is on the command line of {pid}: {command_line[:80]}"
    where = c.bank.split("@", 1)[1]  # 127.0.0.1:PORT/chati
    shown = f"postgresql://chati@{where}"
    secret = "Wr0ng-s3cret"
    urls = [f"postgresql://chati:{secret}%3F%40%2F@{where}", f"postgresql://chati:{secret}?x@{where}",
            f"postgresql://chati@{where}?password={secret}", f"postgresql://chati@{where}?%70assword={secret}"]
    rows = c.write_csv("never.csv", [("集群测试：不会导入的题", "无")])
    for url in urls:
        done = subprocess.run([c.server, "import", "--bank", url, rows], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=60)
        assert done.returncode == 1, f"{url}: status {done.returncode}: {done.stdout}"
        assert secret not in done.stdout, f"the password is shown: {done.stdout}"
        assert shown in done.stdout, f"the bank is not named as {shown}: {done.stdout}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--source", required=True)
    args = parser.parse_args()

    c = cluster_under_test(os.path.abspath(args.server), args.source)
    checks = [check_changes_are_answered_everywhere, check_prometheus_watches_every_replica,
              check_misses_of_two_replicas_add_up_on_the_primary, check_a_change_on_one_console_is_answered_everywhere,
              check_a_console_works_again_after_the_primary_restarts,
              check_replicas_survive_the_standby_going_away,
              check_a_killed_replica_costs_no_request_through_the_front, check_the_script_stops_and_starts_a_replica,
              check_up_refuses_a_running_cluster_before_building,
              check_an_import_cut_off_by_the_primary_says_so_in_one_line, check_no_password_is_shown,
              check_a_row_postgresql_cannot_store_costs_that_row_alone, check_a_bank_restored_from_a_dump_is_read_whole,
              check_a_dump_restored_under_a_snapshot_is_read_whole, check_a_bank_made_anew_is_read_whole]
    return run_checks(checks, c, set_up=cluster_under_test.up, tear_down=cluster_under_test.down)


if __name__ == "__main__":
    sys.exit(main())
