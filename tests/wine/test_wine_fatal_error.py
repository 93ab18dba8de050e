"""A fatal condition under Wine ends in the run-time error report: a box titled 错误 with no owner,
the same text on stderr, and exit code -1, which Wine reports as 255. A start window whose windows
the system cannot make is such a condition, not a crash."""

import os
import unittest

from harness import Display, Process, binary, wait_for
from wine_fixture import WineLookupTestCase
from wine_harness import WINE, WineClient, prefix

# The C runtime writes text-mode line ends on Windows.
START_WINDOW_NOT_LOADED = "运行时出错!\r\n错误信息：载入启动窗口失败\r\n1375797249\r\n0\r\n"


def error_box(display, client):
    def find():
        for w in display.run(["xdotool", "search", "--onlyvisible", "--pid", str(client.proc.pid),
                              "--name", "."]).split():
            if display.run(["xdotool", "getwindowname", w]).decode().strip() == "错误":
                return w.decode()
        return None
    return wait_for(find, timeout=30, what="the error box titled 错误")


def dismiss(display, box):
    # Keys go to the window under the pointer when no window manager gives the focus.
    display.xdotool("mousemove", "--window", box, "20", "20")
    display.xdotool("key", "Return")


class FatalError(WineLookupTestCase):
    def setUp(self):
        super().setUp()
        self.client.close()  # the test starts its own client

    def test_a_failing_allocation_gives_the_report_and_exit_code_255(self):
        client = self.start_client({"CHATI_TEST_FAIL_ALLOCATION": "1"})
        client.wait_for_window()
        client.type("abc")
        client.click_query()
        box = error_box(self.display, client)
        self.assertNotIn(b"WM_TRANSIENT_FOR(WINDOW)", self.display.run(["xprop", "-id", box, "WM_TRANSIENT_FOR"]),
                         "the box has an owner")
        dismiss(self.display, box)
        self.assertEqual(client.wait_exit(), 255)
        self.assertIn("运行时出错!\r\n错误信息：分配 4 字节内存失败!\r\n", client.stderr_text())


class WindowsThatCannotBeMade(unittest.TestCase):
    def test_a_system_without_the_web_browser_control(self):
        # The control's library switched off, as on a system that lacks it: the HTML browser box
        # cannot be made, so neither can the start window.
        with Display() as display:
            client = WineClient(display, binary("CHATI_BIN"),
                                env={"WINEDLLOVERRIDES": "ieframe=d;winemenubuilder.exe=d"})
            try:
                dismiss(display, error_box(display, client))
                self.assertEqual(client.wait_exit(), 255)
                self.assertIn(START_WINDOW_NOT_LOADED, client.stderr_text())
            finally:
                client.close()

    def test_no_display_to_make_windows_on(self):
        # Wine then has no display driver and makes no window, not even the box: the report is
        # on stderr only.
        prefix().wait_for_own_desktop(None)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        program = Process([WINE, os.path.abspath(binary("CHATI_BIN"))], env=dict(env, **prefix().env))
        try:
            self.assertEqual(program.wait(60), 255)
            self.assertIn(START_WINDOW_NOT_LOADED, program.errors())
        finally:
            program.stop()


if __name__ == "__main__":
    unittest.main()
