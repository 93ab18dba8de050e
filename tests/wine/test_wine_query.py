"""The query under Wine: the question's bytes in the ANSI code page (GBK here) are appended to the
URL prefix unchanged, and the web browser control sends the request. Each row is a question as
typed and the request target as it reaches the server, byte for byte: the control sends Chinese
as raw GBK bytes, spaces as %20, and nothing from the number sign on. A % that starts no escape
makes Wine's URL parser refuse the address, so that no request is sent at all (None); a % that
starts one goes as it stands."""

import unittest

from wine_fixture import WineLookupTestCase

PATH = b"/tmbx/qutimu.php?w="

QUESTIONS = [
    ("ascii", "abc", PATH + b"abc"),
    ("chinese", "中文", PATH + "中文".encode("gbk")),
    ("spaces", "a b  c", PATH + b"a%20b%20%20c"),
    ("number sign", "a#b", PATH + b"a"),
    ("percent", "50%", None),
    ("percent escape", "5%25", PATH + b"5%25"),
    ("empty", "", PATH),
]


class Query(WineLookupTestCase):
    def setUp(self):
        super().setUp()
        self.client.wait_for_window()

    def test_request_for_each_question(self):
        for name, question, target in QUESTIONS:
            with self.subTest(name):
                self.set_question(question)
                self.client.click_query()
                if target is None:
                    self.expect_no_request()
                else:
                    self.expect_request_bytes(target)


if __name__ == "__main__":
    unittest.main()
