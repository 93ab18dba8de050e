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

UNPRIVILEGED = "nobody"


def run(script, *args, env=None):
    return subprocess.run([script, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=120, env=env)


def expect_refused(result, why):
    assert result.returncode == 1, (result.returncode, result.stdout, result.stderr)
    assert why in result.stderr, result.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    args = parser.parse_args()
    if os.getuid() != 0:
        print("skipped: the folder of another user is made as root")
        return 77
    script = os.path.join(args.source, "scripts", "cluster")
    nobody = pwd.getpwnam(UNPRIVILEGED)
    root_process = subprocess.Popen(["sleep", "600"])
    tmp = tempfile.mkdtemp(prefix="chati-cluster-folder-test-")
    try:
        os.chmod(tmp, 0o755)
        marker = os.path.join(tmp, "ran")
        injected = f"password=$(touch {marker})\nprimary_port=1`touch {marker}`\nstandby_port=2\n"

        # Another user's folder in the default place: every command refuses it.
        env = dict(os.environ, TMPDIR=tmp)
        env.pop("CHATI_CLUSTER_DIR", None)
        theirs = os.path.join(tmp, "chati-cluster-0")
        os.mkdir(theirs, 0o700)
        for name, text in [("state", injected), ("prometheus.pid", f"{root_process.pid}\n")]:
            with open(os.path.join(theirs, name), "w") as f:
                f.write(text)
        os.makedirs(os.path.join(theirs, "replicas"))
        with open(os.path.join(theirs, "replicas", "replica-1.pid"), "w") as f:
            f.write(f"{root_process.pid}\n")
        for path in [theirs] + [os.path.join(d, f) for d, _, fs in os.walk(theirs) for f in fs]:
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
        os.chown(os.path.join(theirs, "replicas"), nobody.pw_uid, nobody.pw_gid)
        for command in (["up", "--server", "/bin/true"], ["down"], ["stop", "primary"],
                        ["start", "replica", "1"]):
            expect_refused(run(script, *command, env=env),
                           f"cluster: {theirs} belongs to {UNPRIVILEGED}, not to you; refusing to use it")
        assert root_process.poll() is None, "down stopped a process named in another user's pid file"

        # The caller's own folder that others may write into.
        open_to_all = os.path.join(tmp, "open")
        os.mkdir(open_to_all)
        os.chmod(open_to_all, 0o777)
        expect_refused(run(script, "down", "--dir", open_to_all),
                       f"cluster: {open_to_all} can be written by others (mode 777); refusing to use it")

        # A state file is data.
        mine = os.path.join(tmp, "mine")
        os.mkdir(mine, 0o700)
        with open(os.path.join(mine, "state"), "w") as f:
            f.write(injected)
        expect_refused(run(script, "stop", "primary", "--dir", mine), "state is damaged")
        assert not os.path.exists(marker), "a command in the state file was run"

        # nginx's pid file is the unprivileged user's to write: what it names is stopped as that user.
        nginx = os.path.join(mine, "nginx")
        os.mkdir(nginx)
        with open(os.path.join(nginx, "nginx.pid"), "w") as f:
            f.write(f"{root_process.pid}\n")
        for path in (nginx, os.path.join(nginx, "nginx.pid")):
            os.chown(path, nobody.pw_uid, nobody.pw_gid)
        result = run(script, "down", "--dir", mine)
        assert result.returncode == 0, result.stderr
        assert root_process.poll() is None, "down stopped a root process named in nginx's pid file"

        print("ok")
        return 0
    finally:
        root_process.send_signal(signal.SIGKILL)
        root_process.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
