#include "text_field.h"

#include <wx/msw/wrapwin.h>
#include <wx/textctrl.h>

namespace runtime {

namespace {

// A one-line edit control whose text area (its client area) is one line high in the vertical
// middle of the box; the bands above and below it are part of its frame and painted here.
class centred_field : public wxTextCtrl {
 public:
  centred_field(wxWindow* parent, int child_id, const wxString& value, const wxPoint& at,
                const wxSize& size, long style)
      : wxTextCtrl(parent, child_id, value, at, size, style) {
    // The frame is measured again now that the control exists with its font.
    ::SetWindowPos(static_cast<HWND>(GetHWND()), nullptr, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }

 protected:
  WXLRESULT MSWWindowProc(WXUINT message, WXWPARAM wParam, WXLPARAM lParam) override {
    if (IsMultiLine()) return wxTextCtrl::MSWWindowProc(message, wParam, lParam);
    switch (message) {
      case WM_NCCALCSIZE: {
        const WXLRESULT result = wxTextCtrl::MSWWindowProc(message, wParam, lParam);
        // Either way the first rectangle is the client area being proposed.
        RECT& area = *reinterpret_cast<RECT*>(lParam);
        const int line = GetTextExtent("W").y;
        const int spare = (area.bottom - area.top) - line;
        if (spare > 0) {
          area.top += spare / 2;
          area.bottom = area.top + line;
        }
        return result;
      }
      case WM_NCPAINT: {
        const WXLRESULT result = wxTextCtrl::MSWWindowProc(message, wParam, lParam);
        paint_bands();
        return result;
      }
      case WM_NCHITTEST:
        // A click in a band is a click in the field, as it looks.
        return HTCLIENT;
      default: return wxTextCtrl::MSWWindowProc(message, wParam, lParam);
    }
  }

 private:
  // The bands between the edge and the text area, in the field's background colour.
  void paint_bands() {
    const HWND hwnd = static_cast<HWND>(GetHWND());
    RECT window, client;
    ::GetWindowRect(hwnd, &window);
    ::GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    ::ClientToScreen(hwnd, &origin);
    const int edge = origin.x - window.left;  // the text area is inset by the edge alone sideways
    const int top = origin.y - window.top;
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    const RECT bands[] = {{edge, edge, width - edge, top},
                          {edge, top + client.bottom, width - edge, height - edge}};
    const HDC dc = ::GetWindowDC(hwnd);
    const HBRUSH brush = ::CreateSolidBrush(GetBackgroundColour().GetPixel());
    for (const RECT& band : bands)
      if (band.bottom > band.top) ::FillRect(dc, &band, brush);
    ::DeleteObject(brush);
    ::ReleaseDC(hwnd, dc);
  }
};

}  // namespace

wxTextCtrl* make_text_field(wxWindow* parent, int child_id, const wxString& value,
                            const wxPoint& at, const wxSize& size, long style) {
  return new centred_field(parent, child_id, value, at, size, style);
}

}  // namespace runtime
