"""The shipped chati.exe under Wine: its window as the user first sees it, and the ways it ends."""

import unittest

from harness import Display, binary
from wine_harness import WineClient

TITLE = "Quorvel查题工具---无限制查题---服务器渣各位大佬轻点用   Nelmor：doranvik"


class StartWindow(unittest.TestCase):
    window_manager = False

    def program(self):
        """The chati.exe under test (the installer's test starts the installed one)."""
        return binary("CHATI_BIN")

    def setUp(self):
        self.display = Display(self.window_manager).__enter__()
        self.addCleanup(self.display.__exit__, None, None, None)
        self.client = WineClient(self.display, self.program())
        self.addCleanup(self.client.close)
        self.client.wait_for_window()

    def test_title_and_size(self):
        self.assertEqual(self.display.xdotool("getwindowname", self.client.window).strip(), TITLE)
        # The X window is the client area: the 670x437 window less the frame Wine draws by default.
        self.assertEqual(self.client.geometry()[2:], (664, 412))

    def test_escape_ends_with_0(self):
        self.client.key("Escape")
        self.assertEqual(self.client.wait_exit(), 0)


class FramedStartWindow(StartWindow):
    window_manager = True

    def test_alt_f4_ends_with_0(self):
        self.client.wait_until_active()
        self.client.key("alt+F4")
        self.assertEqual(self.client.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
