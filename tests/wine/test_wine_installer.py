"""chati-setup.exe under Wine, as a user installs and removes the client: a silent install into a
fresh prefix puts chati.exe into Program Files with a Start-menu shortcut and an entry in the list
of installed programs; the program the shortcut names is the shipped chati.exe and passes the start
window's tests; the uninstaller that entry names takes the files, the shortcut and the entry away."""

import filecmp
import os
import unittest

import pylnk

import test_wine_start_window as start_window
from harness import Display, binary, wait_for
from wine_harness import registry_values, run_in_prefix, unix_path

SHORTCUT = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\chati.lnk"
INSTALL_FOLDER = r"C:\Program Files\chati"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\chati"


def install(display):
    """Runs chati-setup.exe /S in `display`; its exit code."""
    return run_in_prefix(display, [binary("CHATI_SETUP"), "/S"])[0]


def shortcut_target():
    """The program the Start-menu shortcut starts, as a path on drive C."""
    shortcut = pylnk.file()
    shortcut.open(unix_path(SHORTCUT))
    try:
        return shortcut.get_local_path()
    finally:
        shortcut.close()


class InstallAndRemove(unittest.TestCase):
    def setUp(self):
        self.display = Display().__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)

    def test_install_then_uninstall(self):
        self.assertEqual(install(self.display), 0)
        program = shortcut_target()
        self.assertEqual(program.lower(), (INSTALL_FOLDER + r"\chati.exe").lower())
        self.assertTrue(filecmp.cmp(unix_path(program), binary("CHATI_BIN"), shallow=False),
                        "the installed chati.exe is not the one built")

        entry = registry_values(self.display, UNINSTALL_KEY)
        self.assertIsNotNone(entry, "no entry among the installed programs")
        self.assertEqual(entry["DisplayName"], "chati")
        self.assertEqual(entry["InstallLocation"].lower(), INSTALL_FOLDER.lower())
        uninstaller = INSTALL_FOLDER + r"\uninstall.exe"
        self.assertEqual(entry["QuietUninstallString"].lower(), f'"{uninstaller}" /S'.lower())
        self.assertTrue(os.path.isfile(unix_path(uninstaller)))

        # As the system runs it: the uninstaller copies itself out of the folder it removes, starts
        # the copy and ends; the copy removes the entry last.
        self.assertEqual(run_in_prefix(self.display, [unix_path(uninstaller), "/S"])[0], 0)
        wait_for(lambda: registry_values(self.display, UNINSTALL_KEY) is None, timeout=120, interval=1,
                 what="the uninstaller to remove the entry of installed programs")
        self.assertFalse(os.path.exists(unix_path(SHORTCUT)), "the shortcut is left")
        self.assertFalse(os.path.exists(unix_path(INSTALL_FOLDER)), "the program's folder is left")


class InstalledStartWindow(start_window.StartWindow):
    """The start window's tests, on chati.exe installed and started from where the Start-menu
    shortcut points."""

    def program(self):
        if not os.path.exists(unix_path(SHORTCUT)):
            self.assertEqual(install(self.display), 0)
        return unix_path(shortcut_target())


if __name__ == "__main__":
    unittest.main()
