#pragma once

#include <wx/gdicmn.h>
#include <wx/string.h>

class wxTextCtrl;
class wxWindow;

namespace runtime {

// The edit box's text field. A one-line field keeps its line in the vertical middle of its box,
// with half the spare height (rounded toward zero) above it and the bands above and below in the
// field's background colour: GTK's entry does so by itself, the system's edit control on MSW
// draws its line at the top and is given a text area one line high instead.
wxTextCtrl* make_text_field(wxWindow* parent, int child_id, const wxString& value,
                            const wxPoint& at, const wxSize& size, long style);

}  // namespace runtime
