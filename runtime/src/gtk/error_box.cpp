#include "error_box.h"

#include <wx/msgdlg.h>

namespace runtime {

void show_error_box(const wxString& text, const wxString& title) {
  // Without wxDIALOG_NO_PARENT the toolkit would make the active window (the start window, when
  // the report comes from a click) the box's owner.
  wxMessageDialog box(nullptr, text, title, wxOK | wxICON_ERROR | wxCENTRE | wxDIALOG_NO_PARENT);
  box.ShowModal();
}

}  // namespace runtime
