"""Loading the start window and the exit list, seen from handlers that note what they find: the
created event runs while the window is hidden and all four controls exist (made from the last
record to the first, identifiers 100, 110, 120, 130), then events 3 and 4; an exit routine
registered twice runs once after a normal end and never after a run-time error report."""

import os
import unittest

from harness import changed_form
from lookup_fixture import LookupTestCase

CREATED = "created hidden wxTextCtrl:100 wxButton:110 wxStaticText:120 wxPanel:130"


class LoadOrderAndExitList(LookupTestCase):
    def setUp(self):
        super().setUp()
        self.client.close()  # each test starts its own client
        self.form = changed_form(self, lambda t: t.replace(
            '<event number="0" handler="0"/>',
            '<event number="0" handler="0"/><event number="3" handler="2"/><event number="4" handler="3"/>'))
        self.marker = os.path.join(os.path.dirname(self.form), "marker")

    def marked(self):
        with open(self.marker, encoding="utf-8") as f:
            return f.read().splitlines()

    def start_probed(self, env=None):
        client = self.start_client({"CHATI_TEST_FORM": self.form, "CHATI_TEST_PROBE": self.marker,
                                    **(env or {})})
        client.wait_for_window()
        return client

    def test_normal_end_runs_the_twice_registered_exit_routine_once(self):
        client = self.start_probed()
        client.key("Escape")
        self.assertEqual(client.wait_exit(), 0)
        self.assertEqual(self.marked(), [CREATED, "event 3", "event 4", "exit"])

    def test_error_report_runs_no_exit_routine(self):
        client = self.start_probed({"CHATI_TEST_FAIL_ALLOCATION": "1"})
        client.type("abc")
        client.click_query()
        self.display.dismiss_error_box()
        self.assertEqual(client.wait_exit(), 255)
        self.assertEqual(self.marked(), [CREATED, "event 3", "event 4"])


if __name__ == "__main__":
    unittest.main()
