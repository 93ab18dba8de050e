"""chati-setup.exe under Wine: a silent install puts chati.exe into Program Files with a Start-menu
entry and an uninstaller, registered with the installed programs; the uninstaller takes it all away."""

import os
import subprocess
import unittest

from harness import binary, wait_for
from wine_harness import WINE, prefix

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\chati"


class Installer(unittest.TestCase):
    def setUp(self):
        self.env = dict(os.environ, **prefix().env)
        self.env.pop("DISPLAY", None)  # a silent install shows nothing
        drive_c = os.path.join(prefix().env["WINEPREFIX"], "drive_c")
        self.program = os.path.join(drive_c, "Program Files", "chati", "chati.exe")
        self.uninstaller = os.path.join(drive_c, "Program Files", "chati", "uninstall.exe")
        self.shortcut = os.path.join(drive_c, "ProgramData", "Microsoft", "Windows", "Start Menu",
                                     "Programs", "chati.lnk")

    def wine(self, *args):
        return subprocess.run([WINE, *args], env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=120)

    def test_silent_install_and_uninstall(self):
        self.assertEqual(self.wine(binary("CHATI_SETUP_BIN"), "/S").returncode, 0)
        with open(binary("CHATI_BIN"), "rb") as shipped, open(self.program, "rb") as installed:
            self.assertEqual(installed.read(), shipped.read())
        self.assertTrue(os.path.exists(self.shortcut))
        self.assertIn(b"uninstall.exe", self.wine("reg", "query", UNINSTALL_KEY, "/v", "UninstallString").stdout)

        # The uninstaller copies itself away and returns at once; its copy does the work.
        self.assertEqual(self.wine(self.uninstaller, "/S").returncode, 0)
        wait_for(lambda: not os.path.exists(self.program) and not os.path.exists(self.shortcut),
                 timeout=60, what="the uninstaller to remove the program and its Start-menu entry")
        self.assertNotEqual(self.wine("reg", "query", UNINSTALL_KEY).returncode, 0)


if __name__ == "__main__":
    unittest.main()
