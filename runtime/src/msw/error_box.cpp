#include "error_box.h"

#include <wx/msw/wrapwin.h>
#include <wx/string.h>

namespace runtime {

// The system's message box itself: the toolkit's message dialog would become a task dialog once
// the program declares version 6 of the common controls.
void show_error_box(const wxString& text, const wxString& title) {
  ::MessageBoxW(nullptr, text.wc_str(), title.wc_str(), MB_OK | MB_ICONERROR);
}

}  // namespace runtime
