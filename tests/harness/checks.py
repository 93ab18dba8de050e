"""What the Python tests share: a runner that reports every check, whatever it raised, and the
one way to wait for a condition.

A test script is a subject (what it starts: a server, a cluster, a deployment) and checks, each a
function of the subject whose name says what it shows. run_checks() sets the subject up, runs
every check and reports each as ok, FAIL (with why: the assertion's message, or the traceback of
an unexpected exception) or not run, and tears the subject down whatever happened.
"""

import http.client
import socket
import time
import traceback

# Errors a condition may raise while what it waits for is still coming up (a port not open yet,
# a half-written answer): waited through, and named should the wait run out.
PASSING_ERRORS = (OSError, RuntimeError, ValueError, http.client.HTTPException)


def wait_until(what, condition, seconds=30, passing=PASSING_ERRORS):
    """Waits for `condition()` to hold, trying it again every 50 ms; raises AssertionError saying
    `what` did not happen (and the last error the condition raised) after `seconds`."""
    deadline = time.monotonic() + seconds
    last_error = None
    while True:
        try:
            if condition():
                return
        except passing as e:
            last_error = e
        if time.monotonic() >= deadline:
            break
        time.sleep(0.05)
    raise AssertionError(f"not within {seconds} s: {what}" + (f" (last error: {last_error!r})" if last_error else ""))


def free_port(host="127.0.0.1"):
    """A port nothing listens on now, for a program that takes its port on the command line."""
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def _failure(e):
    if isinstance(e, AssertionError):
        return str(e) or "assertion failed"
    return f"unexpected {e!r}\n" + "".join(traceback.format_exception(e)).rstrip()


def run_checks(checks, subject, set_up=None, tear_down=None, in_sequence=False):
    """Runs `set_up(subject)`, then each check with the subject, then `tear_down(subject)` (always).

    Every check is reported, one line each. When the set-up fails, none runs, and each is reported
    as not run. With `in_sequence`, each check is a step that the next ones build on: after a
    failed step the rest are reported as not run. Returns the exit status: 0 when every check
    passed, else 1."""
    results = []  # (name, failure or None, seconds)
    try:
        broken = None
        if set_up:
            try:
                set_up(subject)
            except Exception as e:  # reported below, as the reason no check ran
                broken = "set-up failed"
                print(f"FAIL set-up: {_failure(e)}", flush=True)
        for check in checks:
            name = check.__name__
            if broken:
                print(f"--   {name}: not run ({broken})", flush=True)
                results.append((name, "not run", 0))
                continue
            started = time.monotonic()
            try:
                check(subject)
            except Exception as e:  # a check's failure is reported and the others still run
                results.append((name, _failure(e), time.monotonic() - started))
                print(f"FAIL {name}: {_failure(e)}", flush=True)
                if in_sequence:
                    broken = f"{name} failed"
                continue
            results.append((name, None, time.monotonic() - started))
            print(f"ok   {name} ({time.monotonic() - started:.1f} s)", flush=True)
    finally:
        if tear_down:
            try:
                tear_down(subject)
            except Exception as e:
                print(f"FAIL tear-down: {_failure(e)}", flush=True)
                results.append(("tear-down", _failure(e), 0))
    passed = sum(1 for _, failure, _ in results if failure is None)
    print(f"{passed} passed, {len(results) - passed} failed or not run", flush=True)
    return 0 if passed == len(results) and results else 1
