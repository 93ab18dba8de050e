"""Runs chati.exe under Wine as a user of a Chinese Windows desktop would: in a private X server
(tests/e2e/harness.py), with a Wine prefix of its own in a temporary folder, made once per test run
and removed at its end. The prefix's system locale is Chinese, so the ANSI code page is 936 (GBK);
Wine's Gecko and Mono download addresses point at 127.0.0.1, so nothing reaches the network.

What Wine cannot show: Debian has no Wine Gecko, so the web browser control renders no page (the
box stays white) and runs no script. The page's look and its keys are checked by the Linux suite
only; here the page is seen through the requests it sends.

Wine's desktop: a program's windows are made through the display driver of the desktop process
(explorer.exe) it finds, and that process outlives its last program by a few seconds. A program
started meanwhile in another display (or after the prefix setup, which has none) would get that
desktop and no driver, so that no window of it could be made; each client waits until such a
desktop has gone."""

import atexit
import os
import shutil
import tempfile

from harness import Client, Process, wait_for

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
# A closed port on the loopback: add-on downloads fail at once, without leaving the machine.
NOWHERE = "http://127.0.0.1:9/"
SETUP_TIMEOUT = 300


class WinePrefix:
    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="chati-wine-")
        self.server = None
        atexit.register(self.remove)
        # Wine takes its system locale from the Unix one; the machine need not have zh_CN built.
        locales = os.path.join(self.folder, "locale")
        os.mkdir(locales)
        self.run(["localedef", "-i", "zh_CN", "-f", "UTF-8", os.path.join(locales, "zh_CN.UTF-8")])
        self.env = {
            "WINEPREFIX": os.path.join(self.folder, "prefix"),
            "WINELOADER": WINE,
            "WINEDEBUG": "-all",
            "WINEDLLOVERRIDES": "winemenubuilder.exe=d",  # no menu entries or file types on the host
            "LOCPATH": locales,
            "LANG": "zh_CN.UTF-8",
            "LC_ALL": "zh_CN.UTF-8",
        }
        os.mkdir(self.env["WINEPREFIX"])  # the server needs the folder; the boot fills it
        base = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        base.update(self.env)
        # The prefix is made in a session of its own, whose server ends when its last program has
        # (its registry then written whole). Made without the engines that would offer to download
        # their add-ons; their addresses are set before anything loads them.
        self.run([WINE, "wineboot", "--init"], dict(base, WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"))
        for key, value in [(r"HKCU\Software\Wine\MSHTML", "GeckoUrl"), (r"HKCU\Software\Wine\Dotnet", "MonoUrl")]:
            self.run([WINE, "reg", "add", key, "/v", value, "/d", NOWHERE, "/f"], base)
        self.run([WINESERVER, "--wait"], base)
        # The programs under test then share one session started afresh, as after a computer's
        # start: the making leaves two service managers running, and the RPC service the web browser
        # control asks for on each navigation would fail to start, seconds later each time. The
        # server stays between clients, so that each starts as on a running desktop; it ends by
        # itself a while after the last one if the run is killed before it can stop it.
        self.server = Process([WINESERVER, "--persistent=60", "--foreground"], env=base)
        self.run([WINE, "wineboot"], base)

    @staticmethod
    def run(args, env=None):
        step = Process(args, env=env)
        try:
            if step.wait(SETUP_TIMEOUT) != 0:
                raise RuntimeError(f"{args} failed: {step.errors()}")
        finally:
            step.stop()

    def remove(self):
        if self.server:
            self.run([WINESERVER, "--kill"], dict(os.environ, **self.env))
            self.server.stop()
            self.server = None
        shutil.rmtree(self.folder, ignore_errors=True)

    def desktops_for_other_displays(self, display):
        """Process ids of this prefix's desktop processes made for a display other than `display`
        (None: no display)."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/comm") as f:
                    if f.read().strip() != "explorer.exe":
                        continue
                with open(f"/proc/{pid}/environ", "rb") as f:
                    env = dict(v.split(b"=", 1) for v in f.read().split(b"\0") if b"=" in v)
            except OSError:
                continue
            if (env.get(b"WINEPREFIX") == self.env["WINEPREFIX"].encode() and
                    env.get(b"DISPLAY", b"").decode() != (display or "")):
                found.append(int(pid))
        return found

    def wait_for_own_desktop(self, display):
        """Waits until no desktop of another display is left for a program started in `display`."""
        wait_for(lambda: not self.desktops_for_other_displays(display), timeout=30,
                 what="the desktop of another display to close")


_prefix = None


def prefix():
    global _prefix
    if _prefix is None:
        _prefix = WinePrefix()
    return _prefix


def unix_path(windows_path):
    """The file of the prefix that a path on its drive C names (C:\\Program Files\\...)."""
    drive, _, rest = windows_path.partition(":\\")
    if drive.upper() != "C":
        raise ValueError(f"not a path on drive C: {windows_path!r}")
    return os.path.join(prefix().env["WINEPREFIX"], "drive_c", *rest.split("\\"))


def run_in_prefix(display, args, timeout=SETUP_TIMEOUT):
    """Runs a Windows program of the prefix (its path and arguments) to its end in `display`, where
    the client runs too; its exit code and what it wrote on stdout."""
    prefix().wait_for_own_desktop(display.name)
    program = Process([WINE, *args], env=dict(display.env, **prefix().env))
    try:
        return program.wait(timeout), program.output()
    finally:
        program.stop()


def registry_values(display, key):
    """The values of a registry key of the 64-bit view, by name (as text), or None when there is
    no such key."""
    status, out = run_in_prefix(display, ["reg", "query", key])
    if status != 0:
        return None
    values = {}
    for line in out.decode("utf-8", errors="replace").splitlines():
        fields = line.strip().split(None, 2)
        if len(fields) == 3 and fields[1].startswith("REG_"):
            values[fields[0]] = fields[2]
    return values


class WineClient(Client):
    """The program under Wine. Its Unix process is the Windows process, so exit codes and the
    window's process id are the program's own; Wine reports an exit code modulo 256."""

    def __init__(self, display, exe, env=None):
        super().__init__(display, [WINE, os.path.abspath(exe)], env=dict(prefix().env, **(env or {})))

    def start(self):
        prefix().wait_for_own_desktop(self.env.get("DISPLAY"))
        super().start()

    def engine_started(self):
        return True  # no engine process to wait for: the control lives in the program

