#!/usr/bin/env python3
"""README's "More than one server" guide, followed on this machine as far as one machine allows.

Builds the Debian packages of a build tree with cpack, checks them with lintian and against what
`cmake --install` installs, installs chati-server with dpkg, and then, as the guide says:
- the database machine: a PostgreSQL cluster made with pg_createcluster, the package's primary.conf
  and pg_hba.conf lines, the roles and database of bank.sql, questions imported as chati;
- the replica machine: a standby made with pg_basebackup into a second cluster, standby.conf, the
  settings file /etc/chati/chati-server.env, and the installed chati-server run as the unit runs it
  (its user, settings file and command line), started while the standby is down and waiting for
  it, then answering what was imported, also later imports; an import into the standby refused;
- the front: nginx with the package's chati.conf, the marked lines changed;
- Prometheus: the package's job added to Debian's own prometheus.yml, checked with promtool;
- `systemd-analyze verify` of the unit;
- a miss recorded on the replica reaching the primary's table, and a `pg_dump -Fc` of the primary
  restored into a database of its own.
It runs in a network of its own, where the machines have addresses of their own as far as the
primary sees them: the primary listens on db's address (DB, 127.0.0.10) besides 127.0.0.1, and
what connects to DB comes from the replica machine's address (REPLICA, 127.0.0.21), which
Debian's own pg_hba.conf lines (127.0.0.1 only) do not let in: the replica's standby and its
writes get in through the package's pg_hba.conf lines alone, as on three machines.
Everything is undone at the end: the clusters dropped, the package purged, the chati user removed
when the test made it. Needs root (dpkg); says why and skips (status 77) where it cannot run.

Usage: deploy_test.py --build BUILD_DIR
"""
import argparse
import http.client
import json
import os
import pwd
import re
import shutil
import subprocess
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from checks import free_port, run_checks, wait_until  # noqa: E402

SKIP = 77
PG_VERSION = "15"
DB, REPLICA = "127.0.0.10", "127.0.0.21"
UNANSWERED = "部署测试：副本答不上来的题是什么"
PRIVATE_NETWORK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e", "private_network")
QUESTION, ANSWER = "部署测试：黄河注入哪个海？", "渤海"
LATER_QUESTION, LATER_ANSWER = "部署测试：泰山位于哪个省？", "山东"


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIP)


def run(*command, input=None, user=None, env=None):
    """Runs a command, as `user` when given; returns its output; fails with its output."""
    if user:
        command = ("runuser", "-u", user, "--") + command
    result = subprocess.run(command, input=input, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            env=env, timeout=300)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(command)} ended with {result.returncode}:\n{result.stdout}")
    return result.stdout


def get(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("GET", path, headers={"Accept": "application/json"})
        response = conn.getresponse()
        return response.status, response.read()
    finally:
        conn.close()


def answer(port, question):
    status, body = get(port, "/tmbx/qutimu.php?w=" + urllib.parse.quote(question))
    if status != 200:
        return None
    matches = json.loads(body)["matches"]
    return matches[0]["answer"] if matches else None


def change_marked(text, replacements):
    """The guide's "change the lines marked CHANGE": each (pattern, new line) replaces the lines
    matching the pattern; the first of them becomes the new text, the rest are dropped."""
    for pattern, new in replacements:
        lines, done = [], False
        for line in text.splitlines():
            if re.match(pattern, line):
                if not done:
                    indent = line[:len(line) - len(line.lstrip())]
                    lines.extend(indent + n for n in new.split("\n"))
                    done = True
                continue
            lines.append(line)
        assert done, f"no line matching {pattern!r} to change"
        text = "\n".join(lines) + "\n"
    return text


def settings(path):
    """The variables of a systemd EnvironmentFile (KEY=VALUE lines, # comments)."""
    values = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                key, _, value = line.partition("=")
                values[key.strip()] = value.strip()
    return values


def unit_settings(path):
    with open(path) as f:
        return dict(line.strip().split("=", 1) for line in f if re.match(r"^[A-Za-z]+=", line))


def write(path, text, owner=None, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    if owner:
        shutil.chown(path, owner, owner)


class deployment:
    def __init__(self, build):
        self.build = build
        self.tmp = tempfile.mkdtemp(prefix="chati-deploy-test-")
        os.chmod(self.tmp, 0o755)
        tag = f"chati{os.getpid()}"
        self.primary, self.standby = f"{tag}primary", f"{tag}standby"
        self.clusters = []
        self.installed = False
        self.made_user = False
        self.processes = []
        self.passwords = {role: os.urandom(12).hex() for role in ("chati", "chati_reader", "chati_standby")}

    # --- the packages --------------------------------------------------------------------------

    def make_packages(self):
        out = os.path.join(self.tmp, "packages")
        run("cpack", "--config", os.path.join(self.build, "CPackConfig.cmake"), "-B", out)
        debs = {name.split("_")[0]: os.path.join(out, name) for name in os.listdir(out) if name.endswith(".deb")}
        assert "chati-server" in debs, f"no chati-server package among {sorted(debs)}"
        self.debs = debs

    def check_lintian(self):
        for deb in self.debs.values():
            report = run("lintian", "--fail-on", "error", deb)
            print(report.strip() or f"lintian: {os.path.basename(deb)} clean")

    def check_install_matches_package(self):
        root = os.path.join(self.tmp, "install-root")
        run("cmake", "--install", self.build, "--component", "server", env={**os.environ, "DESTDIR": root})
        installed = {os.path.join("/", os.path.relpath(os.path.join(d, f), root))
                     for d, _, files in os.walk(root) for f in files}
        packaged = {line.split()[-1].lstrip(".") for line in run("dpkg-deb", "-c", self.debs["chati-server"]).splitlines()
                    if not line.startswith("d")}
        assert installed == packaged, f"cmake --install and the package differ: {sorted(installed ^ packaged)}"

    def install(self):
        self.made_user = not user_exists("chati")
        run("dpkg", "-i", self.debs["chati-server"])
        self.installed = True
        assert user_exists("chati"), "installing made no chati user"
        for path in ("/usr/bin/chati-server", "/etc/chati/chati-server.env", "/usr/share/chati/nginx/chati.conf",
                     "/usr/share/chati/postgresql/bank.sql"):
            assert os.path.exists(path), f"the package installed no {path}"

    def verify_unit(self):
        if not shutil.which("systemd-analyze"):
            print("skipped: systemd-analyze verify (systemd is not installed)")
            return
        # An instance of the template, as `systemctl enable chati-server@8765` makes it.
        report = run("systemd-analyze", "verify", "/usr/lib/systemd/system/chati-server@8765.service")
        assert "chati-server" not in report, f"systemd-analyze verify:\n{report}"

    # --- the database machine ------------------------------------------------------------------

    def create_cluster(self, name, port):
        run("pg_createcluster", PG_VERSION, name, "-p", str(port), "--", "--no-sync")
        self.clusters.append(name)
        return f"/etc/postgresql/{PG_VERSION}/{name}"

    def make_primary(self):
        self.primary_port = free_port()
        conf = self.create_cluster(self.primary, self.primary_port)
        shutil.copy("/usr/share/chati/postgresql/primary.conf", f"{conf}/conf.d/chati.conf")
        with open(f"{conf}/conf.d/chati.conf") as f:
            text = change_marked(f.read(), [(r"^listen_addresses", f"listen_addresses = 'localhost,{DB}'")])
        write(f"{conf}/conf.d/chati.conf", text, owner="postgres")
        # The example machines 192.0.2.N are 127.0.0.N here: the replica machine 192.0.2.21 is REPLICA.
        with open("/usr/share/chati/postgresql/pg_hba.conf") as f:
            lines = re.sub(r"192\.0\.2\.(\d+)/32", r"127.0.0.\1/32", f.read())
        with open(f"{conf}/pg_hba.conf", "a") as f:
            f.write(lines)
        run("pg_ctlcluster", PG_VERSION, self.primary, "start")
        self.psql(self.primary_port, "-v", "ON_ERROR_STOP=1", "-f", "/usr/share/chati/postgresql/bank.sql")
        for role, password in self.passwords.items():
            self.psql(self.primary_port, "-c", f"ALTER ROLE {role} PASSWORD '{password}'")

    def psql(self, port, *args):
        return run("psql", "-X", "-q", "-p", str(port), *args, user="postgres")

    def import_as_chati(self, *rows, port=None):
        """Imports as the guide's step 2 does, into the primary (or the server on `port`)."""
        csv = os.path.join(self.tmp, "questions.csv")
        write(csv, "question,answer\n" + "".join(f"{q},{a}\n" for q, a in rows))
        pgpass = os.path.join(self.tmp, "import.pgpass")
        write(pgpass, f"127.0.0.1:*:chati:chati:{self.passwords['chati']}\n", mode=0o600)
        return subprocess.run(["/usr/bin/chati-server", "import", "--bank",
                               f"postgresql://chati@127.0.0.1:{port or self.primary_port}/chati", csv],
                              env={**os.environ, "PGPASSFILE": pgpass}, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=120)

    # --- the replica machine -------------------------------------------------------------------

    def make_standby(self):
        self.standby_port = free_port()
        conf = self.create_cluster(self.standby, self.standby_port)
        data = f"/var/lib/postgresql/{PG_VERSION}/{self.standby}"
        shutil.rmtree(data)
        pgpass = os.path.join(self.tmp, "standby.pgpass")
        write(pgpass, f"{DB}:{self.primary_port}:*:chati_standby:{self.passwords['chati_standby']}\n",
              owner="postgres", mode=0o600)
        run("env", f"PGPASSFILE={pgpass}", "pg_basebackup", "-h", DB, "-p", str(self.primary_port),
            "-U", "chati_standby", "-D", data, "-R", "-X", "stream", "--checkpoint=fast", "-P", "--no-sync",
            user="postgres")
        shutil.copy("/usr/share/chati/postgresql/standby.conf", f"{conf}/conf.d/chati.conf")
        run("pg_ctlcluster", PG_VERSION, self.standby, "start")

    def configure_replica(self):
        path = "/etc/chati/chati-server.env"
        with open(path) as f:
            text = change_marked(f.read(), [
                (r"^CHATI_BANK=", f"CHATI_BANK=postgresql://chati_reader@127.0.0.1:{self.standby_port}/chati"),
                (r"^CHATI_PRIMARY=", f"CHATI_PRIMARY=postgresql://chati@{DB}:{self.primary_port}/chati"),
                (r"^CHATI_LISTEN_HOST=", "CHATI_LISTEN_HOST=127.0.0.1"),
                (r"^CHATI_TRUSTED_PROXY=", "CHATI_TRUSTED_PROXY=127.0.0.1"),
                (r"^CHATI_ADMIN_LISTEN=", f"CHATI_ADMIN_LISTEN=127.0.0.1:{free_port()}")])
        write(path, text)
        write("/etc/chati/pgpass", f"127.0.0.1:{self.standby_port}:chati:chati_reader:{self.passwords['chati_reader']}\n"
              f"{DB}:{self.primary_port}:chati:chati:{self.passwords['chati']}\n", owner="chati", mode=0o600)

    def start_replica(self):
        """The installed server as chati-server@PORT.service runs it: its user, its settings file as
        the whole environment, its command line with the variables and the instance filled in."""
        unit = unit_settings("/usr/lib/systemd/system/chati-server@.service")
        # StateDirectory=, made by systemd for the unit's user and named in $STATE_DIRECTORY.
        state = os.path.join(self.tmp, "state")
        os.makedirs(state, exist_ok=True)
        shutil.chown(state, unit["User"], unit["Group"])
        env = {**settings(unit["EnvironmentFile"]), "STATE_DIRECTORY": state}
        self.replica_port = free_port()
        command = unit["ExecStart"].replace("%i", str(self.replica_port))
        command = re.sub(r"\$\{(\w+)\}", lambda m: env[m.group(1)], command)
        log = open(os.path.join(self.tmp, "replica.log"), "w")
        process = subprocess.Popen(["runuser", "-u", unit["User"], "--", "env", "-i"] +
                                   [f"{k}={v}" for k, v in env.items()] + command.split(),
                                   stdout=subprocess.PIPE, stderr=log, text=True)
        self.processes.append(process)
        line = process.stdout.readline()
        if line.startswith("admin on http://"):  # the metrics' and console's address comes first
            line = process.stdout.readline()
        assert line.startswith("listening on http://"), f"the replica did not start: {line!r} (log: {log.name})"

    # --- the front -----------------------------------------------------------------------------

    def start_front(self):
        self.front_port = free_port()
        prefix = os.path.join(self.tmp, "nginx")
        os.makedirs(os.path.join(prefix, "temp"))
        with open("/usr/share/chati/nginx/chati.conf") as f:
            site = change_marked(f.read(), [
                (r"^\s*server 192\.0\.2\.", f"server 127.0.0.1:{self.replica_port} max_fails=1 fail_timeout=5s;"),
                (r"^\s*listen ", f"listen 127.0.0.1:{self.front_port} reuseport;")])
        write(os.path.join(prefix, "chati.conf"), site)
        # Debian's nginx.conf in small: the http block that includes conf.d.
        write(os.path.join(prefix, "nginx.conf"),
              f"pid {prefix}/nginx.pid;\nerror_log {prefix}/error.log;\nevents {{}}\n"
              f"http {{\n access_log off;\n client_body_temp_path {prefix}/temp/body;\n"
              f" proxy_temp_path {prefix}/temp/proxy;\n include {prefix}/chati.conf;\n}}\n")
        run("nginx", "-t", "-q", "-p", prefix, "-c", os.path.join(prefix, "nginx.conf"), "-e", f"{prefix}/error.log")
        self.processes.append(subprocess.Popen(
            ["nginx", "-p", prefix, "-c", os.path.join(prefix, "nginx.conf"), "-e", f"{prefix}/error.log",
             "-g", "daemon off;"]))

    # --- Prometheus ----------------------------------------------------------------------------

    def check_prometheus_job(self):
        """Step 5: the package's job added to Debian's own prometheus.yml, whose jobs stay."""
        debian = "/etc/prometheus/prometheus.yml"
        if not (shutil.which("promtool") and os.path.exists(debian)):
            print("skipped: the Prometheus job (prometheus is not installed)")
            return
        with open("/usr/share/chati/prometheus/chati.yml") as f:
            template = f.read()
        job = template[template.index("  - job_name: chati"):]
        with open(debian) as f:
            combined = f.read().rstrip("\n") + "\n" + job
        path = os.path.join(self.tmp, "prometheus.yml")
        write(path, combined)
        run("promtool", "check", "config", "--syntax-only", path)
        jobs = re.findall(r"^\s*- job_name:\s*'?(\w+)", combined, re.M)
        assert "chati" in jobs and len(jobs) > 1, f"jobs after adding chati's: {jobs}"

    # --- the bank's backup ---------------------------------------------------------------------

    def misses_on(self, database):
        pgpass = os.path.join(self.tmp, "misses.pgpass")
        write(pgpass, f"127.0.0.1:*:{database}:chati:{self.passwords['chati']}\n", mode=0o600)
        listed = run("env", f"PGPASSFILE={pgpass}", "/usr/bin/chati-server", "misses", "--bank",
                     f"postgresql://chati@127.0.0.1:{self.primary_port}/{database}", "--format", "json")
        return [json.loads(line)["question"] for line in listed.splitlines()]

    def dump_and_restore(self):
        """The README's pg_dump -Fc of the primary, restored into a database of its own."""
        folder = os.path.join(self.tmp, "dump")
        os.makedirs(folder)
        shutil.chown(folder, "postgres")
        dump = os.path.join(folder, "chati.dump")
        run("pg_dump", "-Fc", "-p", str(self.primary_port), "-f", dump, "chati", user="postgres")
        run("createdb", "-p", str(self.primary_port), "-O", "chati", "chati_restored", user="postgres")
        run("pg_restore", "-p", str(self.primary_port), "-d", "chati_restored", dump, user="postgres")

    # --- undoing it all ------------------------------------------------------------------------

    def tear_down(self):
        for process in self.processes:
            process.terminate()
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for name in reversed(self.clusters):
            subprocess.run(["pg_dropcluster", "--stop", PG_VERSION, name])
        if self.installed:
            if os.path.exists("/etc/chati/pgpass"):  # the operator's file, which purging keeps
                os.remove("/etc/chati/pgpass")
            subprocess.run(["dpkg", "--purge", "chati-server"])
            if self.made_user:
                subprocess.run(["userdel", "chati"])
                subprocess.run(["groupdel", "chati"], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.tmp, ignore_errors=True)


def user_exists(name):
    try:
        pwd.getpwnam(name)
        return True
    except KeyError:
        return False


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return None


# The guide's steps, in order: each builds on the ones before.
def check_the_packages_are_made_and_pass_lintian(d):
    d.make_packages()
    d.check_lintian()


def check_the_package_installs_what_the_build_installs(d):
    d.check_install_matches_package()
    d.install()
    d.verify_unit()


def check_an_import_into_the_primary(d):
    d.make_primary()
    imported = d.import_as_chati((QUESTION, ANSWER))
    assert imported.returncode == 0, imported.stderr


def check_an_import_pointed_at_the_standby_says_what_it_is(d):
    d.make_standby()
    # Whatever the role may see, the refusal names the standby.
    refused = d.import_as_chati((LATER_QUESTION, LATER_ANSWER), port=d.standby_port)
    assert refused.returncode == 1 and "a read-only standby: import and remove go to its primary" in refused.stderr, \
        refused.stderr


def check_a_replica_started_before_its_standby_waits_for_it(d):
    d.configure_replica()
    # Started while its standby is down (as at boot, should the database be slow): it waits,
    # healthy but not ready, and never exits.
    run("pg_ctlcluster", PG_VERSION, d.standby, "stop")
    d.start_replica()
    status, body = get(d.replica_port, "/readyz")
    assert status == 503 and json.loads(get(d.replica_port, "/healthz")[1])["status"] == "loading", body
    run("pg_ctlcluster", PG_VERSION, d.standby, "start")
    wait_until("the replica is ready once its standby is up", lambda: get(d.replica_port, "/readyz")[0] == 200)
    wait_until("the replica answers what was imported", lambda: answer(d.replica_port, QUESTION) == ANSWER)


def check_the_front_answers_through_the_replica(d):
    d.start_front()
    wait_until("the front answers through the replica", lambda: answer(d.front_port, QUESTION) == ANSWER)
    assert d.import_as_chati((LATER_QUESTION, LATER_ANSWER)).returncode == 0
    wait_until("a later import reaches the front", lambda: answer(d.front_port, LATER_QUESTION) == LATER_ANSWER)


def check_prometheus_takes_the_chati_job(d):
    d.check_prometheus_job()


def check_a_miss_on_the_replica_reaches_the_primary(d):
    # The replica writes what it could not answer to the primary, from the replica machine's
    # address, as chati: let in by the package's pg_hba.conf line alone.
    assert answer(d.replica_port, UNANSWERED) is None
    wait_until("a miss recorded on the replica reaches the primary", lambda: UNANSWERED in d.misses_on("chati"))


def check_a_dump_of_the_bank_restores(d):
    d.dump_and_restore()
    assert UNANSWERED in d.misses_on("chati_restored"), "the restored dump lacks the bank's misses"


steps = [check_the_packages_are_made_and_pass_lintian, check_the_package_installs_what_the_build_installs,
         check_an_import_into_the_primary, check_an_import_pointed_at_the_standby_says_what_it_is,
         check_a_replica_started_before_its_standby_waits_for_it, check_the_front_answers_through_the_replica,
         check_prometheus_takes_the_chati_job, check_a_miss_on_the_replica_reaches_the_primary,
         check_a_dump_of_the_bank_restores]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    args = parser.parse_args()

    if os.geteuid() != 0:
        skip("installing the package needs root (dpkg -i); the steps are README's \"More than one server\"")
    for tool in ("cpack", "lintian", "dpkg-shlibdeps", "pg_createcluster", "nginx", "ip"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed (scripts/setup server-tests installs it)")
    prefix = cache_value(args.build, "CMAKE_INSTALL_PREFIX")
    if prefix != "/usr":
        skip(f"the build tree installs into {prefix}; the packages are made from a tree configured with the "
             "default prefix, /usr")
    if subprocess.run(["dpkg-query", "-W", "-f=${Status}", "chati-server"], stdout=subprocess.PIPE,
                      stderr=subprocess.DEVNULL, text=True).stdout.startswith("install ok"):
        skip("chati-server is installed on this machine; the test would replace it")

    if os.environ.get("CHATI_DEPLOY_NETWORK") != "private":
        # Everything below in a network of its own: its loopback, its routes.
        os.execve(PRIVATE_NETWORK, [PRIVATE_NETWORK, sys.executable, os.path.abspath(__file__), "--build", args.build],
                  {**os.environ, "CHATI_DEPLOY_NETWORK": "private"})
    # What connects to db's address comes from the replica machine's.
    run("ip", "route", "add", "local", f"{DB}/32", "dev", "lo", "src", REPLICA, "table", "local")

    return run_checks(steps, deployment(os.path.abspath(args.build)), tear_down=deployment.tear_down,
                      in_sequence=True)


if __name__ == "__main__":
    sys.exit(main())
