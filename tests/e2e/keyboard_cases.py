"""Keys of no keyboard rule, shared by the Linux and the Wine suites: none may take the focus out
of the button or the edit box. The focus is seen through what a key does next: a space on the
button sends the question, a letter typed lands in the edit box."""

KEYS_THAT_DO_NOT_MOVE_THE_FOCUS = ["Down", "Up", "Left", "Right", "Page_Up", "Page_Down", "Home", "End",
                                   "ctrl+Tab", "ctrl+shift+Tab"]

# In the edit box holding "ab" with the caret at its end: the key, then "x" typed, gives the question.
EDIT_BOX_KEYS = [("Left", "axb"), ("Right", "abx"), ("Home", "xab"), ("End", "abx"),
                 ("Up", "abx"), ("Down", "abx"), ("Page_Up", "abx"), ("Page_Down", "abx"),
                 ("ctrl+Tab", "abx"), ("ctrl+shift+Tab", "abx")]

# The system's one-line edit control on Windows takes Up as Left and Down as Right.
WINDOWS_EDIT_BOX_KEYS = [(key, "axb" if key == "Up" else question) for key, question in EDIT_BOX_KEYS]


class OnlyTabMovesTheFocusCases:
    """The two tables as tests, for a lookup test case whose client shows the start window."""

    edit_box_keys = EDIT_BOX_KEYS

    def setUp(self):
        super().setUp()
        self.client.wait_for_window()

    def test_keys_on_the_button_leave_it_focused(self):
        for key in KEYS_THAT_DO_NOT_MOVE_THE_FOCUS:
            with self.subTest(key=key):
                self.set_question("a")
                self.client.key("Tab", key, "space")
                self.expect_request("a")

    def test_keys_in_the_edit_box_leave_it_focused_and_move_only_the_caret(self):
        for key, question in self.edit_box_keys:
            with self.subTest(key=key):
                self.set_question("ab")
                self.client.key(key)
                self.client.type("x")
                self.client.click_query()
                self.expect_request(question)
