#include "toolkit_navigation.h"

#include <wx/window.h>

namespace runtime {

namespace {

// A panel that holds a focusable child turns arrows and Page Up/Down that nobody uses into
// navigation events of its own, and the system's dialog navigation follows unless one is taken.
void refuse_navigation(wxWindow* w) {
  w->Bind(wxEVT_NAVIGATION_KEY, [](wxNavigationKeyEvent&) {});
  for (wxWindow* child : w->GetChildren()) refuse_navigation(child);
}

}  // namespace

void stop_toolkit_focus_navigation(wxWindow* top_level) { refuse_navigation(top_level); }

}  // namespace runtime
