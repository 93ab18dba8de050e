"""Runs the client as a user would: in a private X server (Xvfb, optionally with openbox for a
window frame), driven by real key and mouse events through xdotool.

The one harness of the end-to-end tests: `Process` starts a program and keeps what it writes (`run`
is a tool started and waited for), `temporary_folder` gives a folder removed when the test ends,
`wait_for` waits until a condition holds."""

import ctypes
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time

TOOL_TIMEOUT = 20
START_WINDOW_FORM = os.path.join(os.path.dirname(__file__), "..", "..", "ui", "start_window.form")


def wait_for(predicate, timeout=15.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out waiting for {what}")


def temporary_folder(test):
    """A new folder, removed with everything in it when `test` ends, passed or not."""
    folder = tempfile.TemporaryDirectory(prefix="chati-e2e-")
    test.addCleanup(folder.cleanup)
    return folder.name


def changed_form(test, change):
    """A copy of the start window's form data with `change` (text -> text) applied, in a temporary
    folder of `test`; its path."""
    with open(START_WINDOW_FORM, encoding="utf-8") as f:
        text = change(f.read())
    path = os.path.join(temporary_folder(test), "changed.form")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def _end_with_the_test():
    # A test killed outright (ctest's timeout, a killed run) runs no teardown: its X server and
    # programs are then told to end by the kernel instead of living on.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


class Process:
    """A program started in a session of its own, so that stop() ends it with its children. What it
    writes goes to temporary files, read with output() and errors(). It ends with the test."""

    def __init__(self, args, env=None, cwd=None):
        self.args = args
        self.stdout = tempfile.TemporaryFile()
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(args, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                     stdout=self.stdout, stderr=self.stderr, start_new_session=True,
                                     preexec_fn=_end_with_the_test)
        self.pid = self.proc.pid

    def poll(self):
        return self.proc.poll()

    def wait(self, timeout):
        """The exit status; AssertionError, with what the program wrote, if it has not ended."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"{self.args[0]} did not end; it wrote: {self.errors()!r}") from None

    def output(self):
        return self._read(self.stdout)

    def errors(self):
        return self._read(self.stderr).decode(errors="replace")

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.pid, signal.SIGKILL)
                self.proc.wait()
        self.stdout.close()
        self.stderr.close()

    @staticmethod
    def _read(f):
        f.seek(0)
        return f.read()


def run(args, env=None, check=False):
    """Runs a tool to its end; what it wrote on stdout."""
    tool = Process(args, env=env)
    try:
        try:
            status = tool.wait(TOOL_TIMEOUT)
        except AssertionError:
            os.killpg(tool.pid, signal.SIGKILL)
            raise
        if check and status != 0:
            raise AssertionError(f"{args} failed: {tool.errors()}")
        return tool.output()
    finally:
        tool.stop()


class Display:
    """A private X server at 1280x1024x24, torn down on exit."""

    def __init__(self, window_manager=False):
        self.window_manager = window_manager
        self.procs = []

    def __enter__(self):
        # A display number of its own, drawn at random: numbers freed a moment ago by another test
        # are not reused while the old server may still be going away.
        for _ in range(20):
            number = random.randint(100, 30000)
            if os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            xvfb = Process(["Xvfb", f":{number}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"])
            self.name = f":{number}"
            self.env = dict(os.environ, DISPLAY=self.name)
            self.env.pop("WAYLAND_DISPLAY", None)
            try:
                wait_for(lambda: xvfb.poll() is not None or
                         self.run(["xdotool", "getdisplaygeometry"]).strip() == b"1280 1024",
                         what="the X server")
            except AssertionError:
                xvfb.stop()
                continue
            if xvfb.poll() is None:
                self.procs.append(xvfb)
                break
            xvfb.stop()
        else:
            raise RuntimeError("no X server could be started")
        if self.window_manager:
            try:
                self.start_window_manager()
            except BaseException:
                self.__exit__(None, None, None)
                raise
        return self

    def start_window_manager(self):
        for _ in range(3):
            openbox = Process(["openbox"], env=self.env)
            self.procs.append(openbox)
            if wait_for(lambda: openbox.poll() is not None or
                        b"_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run(["xprop", "-root"]),
                        timeout=30, what="openbox") is True and openbox.poll() is None:
                return
        raise AssertionError("openbox did not start")

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            p.stop()

    def run(self, args, check=False):
        return run(args, env=self.env, check=check)

    def xdotool(self, *args):
        return self.run(["xdotool", *args], check=True).decode()

    def screenshot(self, path):
        self.run(["import", "-window", "root", path], check=True)

    def pixel(self, x, y):
        """The colour at screen position (x, y), as (r, g, b)."""
        out = self.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                       check=True).decode()
        rgb = out.splitlines()[1].split("(")[1].split(")")[0].split(",")[:3]
        return tuple(int(float(v)) for v in rgb)

    def error_box(self):
        """The run-time error report's box, titled 错误, once it is shown."""
        def find():
            for w in self.run(["xdotool", "search", "--onlyvisible", "--classname", "chati"]).split():
                if self.run(["xdotool", "getwindowname", w]).decode().strip() == "错误":
                    return w.decode()
            return None
        return wait_for(find, timeout=15, what="the error box titled 错误")

    def dismiss_error_box(self):
        box = self.error_box()
        # Keys go to the window under the pointer when no window manager gives the focus.
        self.xdotool("mousemove", "--window", box, "20", "20")
        self.xdotool("key", "Return")


class Client:
    """The client program in the display, with its window found once it is mapped."""

    def __init__(self, display, binary, cwd=None, env=None):
        """`binary` is the program's path, or a command line that runs it."""
        self.display = display
        full_env = dict(display.env)
        # Toolkit and engine libraries are not built with the sanitizers: their own leaks at exit
        # are not the program's.
        full_env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        full_env.update(env or {})
        self.window = None
        self.command = binary if isinstance(binary, list) else [binary]
        self.env = full_env
        self.cwd = cwd or tempfile.gettempdir()
        self.starts_left = 3
        self.start()

    def start(self):
        self.process = Process(self.command, env=self.env, cwd=self.cwd)
        self.proc = self.process.proc
        self.starts_left -= 1
        try:
            self.proc.wait(1.0)
        except subprocess.TimeoutExpired:
            return
        self.start_again_if_refused()

    def start_again_if_refused(self):
        """Under parallel test load a fresh private X server now and then refuses the connection of
        a toolkit; that is the test bed's trouble, not the program's, so the client is started
        again then, at most twice. True when it was."""
        if (self.proc.poll() is None or not self.starts_left or
                "cannot open the display" not in self.stderr_text()):
            return False
        self.process.stop()
        time.sleep(0.5)
        self.start()
        return True

    def wait_for_window(self, timeout=30):
        def find():
            if self.proc.poll() is not None:
                if self.start_again_if_refused():
                    return None
                raise AssertionError(f"client exited with {self.proc.returncode}: {self.stderr_text()}")
            out = self.display.run(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self.proc.pid),
                                    "--classname", "chati"])
            ids = out.split()
            return ids[0].decode() if ids else None
        self.window = wait_for(find, timeout=timeout, what="the start window")
        # The page starts empty; give the engine its first idle turn before keys arrive.
        wait_for(self.engine_started, timeout=timeout, what="the web engine")
        time.sleep(0.5)
        return self.window

    def wait_until_active(self, timeout=15):
        """Waits until the window manager has given the window the focus: its key bindings (Alt+F4)
        act on the active window only, and under load that can come after the window is mapped."""
        wait_for(lambda: self.display.run(["xdotool", "getactivewindow"]).strip().decode() == self.window,
                 timeout=timeout, what="the window manager to activate the start window")

    def engine_started(self):
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{pid}/comm") as f:
                    comm = f.read().strip()
            except OSError:
                continue
            if int(fields[1]) == self.proc.pid and comm.startswith("WebKitWeb"):
                return True
        return False

    def wait_for_edit_box_focus(self):
        """Waits until the edit box shows its focus ring (the toolkit draws it in the accent blue)."""
        def focused():
            x, y, _, _ = self.geometry()
            r, g, b = self.display.pixel(x + 64, y + 8 + 16)
            return b > r + 60
        wait_for(focused, timeout=15, interval=0.2, what="the edit box to get the focus")

    def key(self, *keys):
        for k in keys:
            self.display.xdotool("key", "--clearmodifiers", k)
            time.sleep(0.3)

    def type(self, text):
        self.display.xdotool("type", "--delay", "80", text)
        time.sleep(0.3)

    def click(self, x, y):
        """A left click at client coordinates of the start window."""
        self.display.xdotool("mousemove", "--window", self.window, str(x), str(y), "click", "1")
        time.sleep(0.3)

    def click_query(self):
        self.click(592, 24)

    def geometry(self, frame=False):
        """(x, y, width, height) of the client area, or of the window manager's frame."""
        wid = int(self.window)
        if frame:
            tree = self.display.run(["xwininfo", "-id", str(wid), "-children"]).decode()
            parent = [l for l in tree.splitlines() if "Parent window id:" in l][0].split()[3]
            if "(the root window)" not in [l for l in tree.splitlines() if "Parent window id:" in l][0]:
                wid = int(parent, 16)
        info = self.display.run(["xwininfo", "-id", str(wid)]).decode()
        def value(label):
            return int([l for l in info.splitlines() if label in l][0].split(":")[1])
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"),
                value("Width"), value("Height"))

    def wait_exit(self, timeout=15):
        return self.process.wait(timeout)

    def stderr_text(self):
        return self.process.errors()

    def close(self):
        self.process.stop()


def binary(name):
    path = os.environ.get(name)
    if not path or not os.path.exists(path):
        raise RuntimeError(f"set {name} to the program under test")
    return path


def have_tools():
    return all(shutil.which(t) for t in ("Xvfb", "xdotool", "xwininfo", "import"))
