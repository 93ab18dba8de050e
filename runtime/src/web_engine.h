#pragma once

class wxSize;
class wxString;
class wxWebView;
class wxWindow;

namespace runtime {

// What the HTML browser box asks of the hosted web engine beyond the toolkit's web view.

// The engine's view as a child of `parent` at (0, 0) with `size`, its first navigation going to
// `address`; nullptr when the system could not make it (no window, no engine), which the caller
// treats as a window that cannot be loaded.
wxWebView* make_web_view(wxWindow* parent, const wxString& address, const wxSize& size);

// Starts a navigation to `address` as it stands (no escaping of its own), as a GET with no extra
// headers, replacing the page shown. Returns at once; the page loads while the loop goes on.
void navigate(wxWebView* view, const wxString& address);

// The engine's offline and silent modes, where it has them, and its text size from 0 (smallest) to
// 4 (largest); their results are not looked at.
void set_offline(wxWebView* view, bool offline);
void set_silent(wxWebView* view, bool silent);
void set_text_size(wxWebView* view, int size);

}  // namespace runtime
