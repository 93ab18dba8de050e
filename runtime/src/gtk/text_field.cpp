/*
 * Makes a plain toolkit text control with the caller's identifier, value, position, size and
 * style.
 */
#include "text_field.h"

#include <wx/textctrl.h>

namespace runtime {

wxTextCtrl* make_text_field(wxWindow* parent, int child_id, const wxString& value,
                            const wxPoint& at, const wxSize& size, long style) {
  return new wxTextCtrl(parent, child_id, value, at, size, style);
}

}  // namespace runtime
