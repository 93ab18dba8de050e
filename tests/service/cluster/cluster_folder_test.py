#!/usr/bin/env python3
"""scripts/cluster run as root trusts no folder that another user could write into.

Without starting any cluster (each refusal comes first):
- a folder that another user made in its place (the default /tmp/chati-cluster-UID is a predictable
  name), with a state file and pid files of that user's choosing, is refused with a clear line by
  every command, and nothing in it is run or stopped;
- a folder of the caller's own that others may write into is refused too;
- a state file of the caller's own is read as data: a command in it is never run;
- `down` stops what nginx's pid file (written by the unprivileged user, in that user's folder)
  names only as that user: a root process it names lives on.

Usage: cluster_folder_test.py --source PROJECT_DIR
"""
import argparse
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "harness"))
from checks import run_checks  # noqa: E402

UNPRIVILEGED = "nobody"


def run(script, *args, env=None):
    return subprocess.run([script, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=120, env=env)


def expect_refused(result, why):
    assert result.returncode == 1, (result.returncode, result.stdout, result.stderr)
    assert why in result.stderr, result.stderr


class folders:
    """A scratch folder for the script's folders, and a root process that no command may stop."""

    def __init__(self, source):
        self.script = os.path.join(source, "scripts", "cluster")
        self.nobody = pwd.getpwnam(UNPRIVILEGED)
        self.root_process = None
        self.tmp = None

    def set_up(self):
        self.root_process = subprocess.Popen(["sleep", "600"])
        self.tmp = tempfile.mkdtemp(prefix="chati-cluster-folder-test-")
        os.chmod(self.tmp, 0o755)
        self.marker = os.path.join(self.tmp, "ran")
        self.injected = f"password=$(touch {self.marker})\nprimary_port=1`touch {self.marker}`\nstandby_port=2\n"

    def tear_down(self):
        if self.root_process:
            self.root_process.send_signal(signal.SIGKILL)
            self.root_process.wait()
        if self.tmp:
            shutil.rmtree(self.tmp, ignore_errors=True)

    def give_to_nobody(self, *paths):
        for path in paths:
            os.chown(path, self.nobody.pw_uid, self.nobody.pw_gid)


def check_another_users_folder_in_the_default_place_is_refused_by_every_command(f):
    env = dict(os.environ, TMPDIR=f.tmp)
    env.pop("CHATI_CLUSTER_DIR", None)
    theirs = os.path.join(f.tmp, "chati-cluster-0")
    os.mkdir(theirs, 0o700)
    for name, text in [("state", f.injected), ("prometheus.pid", f"{f.root_process.pid}\n")]:
        with open(os.path.join(theirs, name), "w") as out:
            out.write(text)
    os.makedirs(os.path.join(theirs, "replicas"))
    with open(os.path.join(theirs, "replicas", "replica-1.pid"), "w") as out:
        out.write(f"{f.root_process.pid}\n")
    f.give_to_nobody(theirs, os.path.join(theirs, "replicas"),
                     *[os.path.join(d, name) for d, _, names in os.walk(theirs) for name in names])
    for command in (["up", "--server", "/bin/true"], ["down"], ["stop", "primary"],
                    ["start", "replica", "1"]):
        expect_refused(run(f.script, *command, env=env),
                       f"cluster: {theirs} belongs to {UNPRIVILEGED}, not to you; refusing to use it")
    assert f.root_process.poll() is None, "down stopped a process named in another user's pid file"
    assert not os.path.exists(f.marker), "a command in another user's state file was run"


def check_a_folder_of_the_callers_that_others_may_write_is_refused(f):
    open_to_all = os.path.join(f.tmp, "open")
    os.mkdir(open_to_all)
    os.chmod(open_to_all, 0o777)
    expect_refused(run(f.script, "down", "--dir", open_to_all),
                   f"cluster: {open_to_all} can be written by others (mode 777); refusing to use it")


def check_a_state_file_is_read_as_data(f):
    mine = os.path.join(f.tmp, "mine-state")
    os.mkdir(mine, 0o700)
    with open(os.path.join(mine, "state"), "w") as out:
        out.write(f.injected)
    expect_refused(run(f.script, "stop", "primary", "--dir", mine), "state is damaged")
    assert not os.path.exists(f.marker), "a command in the state file was run"


def check_what_nginxs_pid_file_names_is_stopped_as_its_user_only(f):
    mine = os.path.join(f.tmp, "mine-nginx")
    os.mkdir(mine, 0o700)
    nginx = os.path.join(mine, "nginx")
    os.mkdir(nginx)
    with open(os.path.join(nginx, "nginx.pid"), "w") as out:
        out.write(f"{f.root_process.pid}\n")
    f.give_to_nobody(nginx, os.path.join(nginx, "nginx.pid"))
    result = run(f.script, "down", "--dir", mine)
    assert result.returncode == 0, result.stderr
    assert f.root_process.poll() is None, "down stopped a root process named in nginx's pid file"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    if os.getuid() != 0:
        print("skipped: the folder of another user is made as root")
        return 77
    checks = [check_another_users_folder_in_the_default_place_is_refused_by_every_command,
              check_a_folder_of_the_callers_that_others_may_write_is_refused, check_a_state_file_is_read_as_data,
              check_what_nginxs_pid_file_names_is_stopped_as_its_user_only]
    return run_checks(checks, folders(args.source), set_up=folders.set_up, tear_down=folders.tear_down)


if __name__ == "__main__":
    sys.exit(main())
