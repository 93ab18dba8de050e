#pragma once

class wxString;

namespace runtime {

// Shows the run-time error report's box: titled `title`, with the error icon and an OK button, and
// no owner, so that it stands on its own whatever window was active. Returns when it is closed.
void show_error_box(const wxString& text, const wxString& title);

}  // namespace runtime
