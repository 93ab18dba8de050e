"""Keys of no keyboard rule, shared by the Linux and the Wine suites: none may take the focus out
of the button or the edit box."""

KEYS_THAT_DO_NOT_MOVE_THE_FOCUS = ["Down", "Up", "Left", "Right", "Page_Up", "Page_Down", "Home", "End",
                                   "ctrl+Tab", "ctrl+shift+Tab"]

# In the edit box holding "ab" with the caret at its end: the key, then "x" typed, gives the question.
EDIT_BOX_KEYS = [("Left", "axb"), ("Right", "abx"), ("Home", "xab"), ("End", "abx"),
                 ("Up", "abx"), ("Down", "abx"), ("Page_Up", "abx"), ("Page_Down", "abx"),
                 ("ctrl+Tab", "abx"), ("ctrl+shift+Tab", "abx")]
