#pragma once

class wxWindow;

namespace runtime {

// The toolkit moves the focus on keys of its own (arrows, Ctrl+Tab) when no widget uses them;
// in a window of the form only its keyboard rules move the focus, so that navigation is stopped.
void stop_toolkit_focus_navigation(wxWindow* top_level);

}  // namespace runtime
