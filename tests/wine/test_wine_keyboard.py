"""Focus and keyboard rules of the start window under Wine: the first focus in the edit box, the
Tab cycle both ways, keys that must not move the focus, Enter without effect. The page cannot
report keys here (no engine renders it, see wine_harness.py): the focus is seen through what a
key does, a space on the button sending the question."""

import unittest

from keyboard_cases import WINDOWS_EDIT_BOX_KEYS, OnlyTabMovesTheFocusCases
from wine_fixture import WineLookupTestCase


class KeyboardRules(WineLookupTestCase):
    def setUp(self):
        super().setUp()
        self.client.wait_for_window()

    def test_typing_goes_to_the_edit_box_at_once(self):
        self.client.type("abc")
        self.client.click_query()
        self.expect_request("abc")

    def test_tab_cycles_edit_box_button_page_and_back(self):
        self.client.type("a")
        self.client.key("Tab", "space")  # the button
        self.expect_request("a")
        self.client.key("Tab", "Tab")  # the page, then out of it: the edit box
        self.client.key("End", "b", "Tab", "space")
        self.expect_request("ab")

    def test_shift_tab_cycles_the_other_way(self):
        self.client.type("q")
        self.client.key("shift+Tab", "shift+Tab", "space")  # the page, then the button
        self.expect_request("q")
        self.client.key("shift+Tab", "r", "Tab", "space")  # the edit box, then the button
        self.expect_request("qr")

    def test_enter_does_nothing_in_the_edit_box_or_on_the_button(self):
        self.client.type("abc")
        self.client.key("Return")
        self.client.key("Tab", "Return", "KP_Enter")
        self.expect_no_request()
        self.assertIsNone(self.client.proc.poll())


class OnlyTabMovesTheFocus(OnlyTabMovesTheFocusCases, WineLookupTestCase):
    edit_box_keys = WINDOWS_EDIT_BOX_KEYS


if __name__ == "__main__":
    unittest.main()
