"""A fatal condition under Wine ends in the run-time error report: a box titled 错误 with no owner,
the same text on stderr, and exit code -1, which Wine reports as 255."""

import unittest

from harness import wait_for
from wine_fixture import WineLookupTestCase


class FatalError(WineLookupTestCase):
    def setUp(self):
        super().setUp()
        self.client.close()  # the test starts its own client

    def error_box(self, client):
        def find():
            for w in self.display.run(["xdotool", "search", "--onlyvisible", "--pid", str(client.proc.pid),
                                       "--name", "."]).split():
                if self.display.run(["xdotool", "getwindowname", w]).decode().strip() == "错误":
                    return w.decode()
            return None
        return wait_for(find, timeout=30, what="the error box titled 错误")

    def test_a_failing_allocation_gives_the_report_and_exit_code_255(self):
        client = self.start_client({"CHATI_TEST_FAIL_ALLOCATION": "1"})
        client.wait_for_window()
        client.type("abc")
        client.click_query()
        box = self.error_box(client)
        self.assertNotIn(b"WM_TRANSIENT_FOR(WINDOW)", self.display.run(["xprop", "-id", box, "WM_TRANSIENT_FOR"]),
                         "the box has an owner")
        self.display.xdotool("mousemove", "--window", box, "20", "20")
        self.display.xdotool("key", "Return")
        self.assertEqual(client.wait_exit(), 255)
        # The C runtime writes text-mode line ends on Windows.
        self.assertIn("运行时出错!\r\n错误信息：分配 4 字节内存失败!\r\n", client.stderr_text())


if __name__ == "__main__":
    unittest.main()
