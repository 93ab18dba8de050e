#include "web_engine.h"

#include <wx/webview.h>

namespace runtime {

wxWebView* make_web_view(wxWindow* parent, const wxString& address, const wxSize& size) {
  wxWebView* view = wxWebView::New(parent, wxID_ANY, address, wxPoint(0, 0), size);
  if (view && !view->GetNativeBackend()) {  // the toolkit made its wrapper but not the engine
    view->Destroy();
    return nullptr;
  }
  return view;
}

void navigate(wxWebView* view, const wxString& address) { view->LoadURL(address); }

// The engine has neither mode: it always works online and may show its own dialogs, which is
// what both modes switched off mean.
void set_offline(wxWebView*, bool) {}
void set_silent(wxWebView*, bool) {}

// The five sizes are the toolkit's five zoom levels.
void set_text_size(wxWebView* view, int size) { view->SetZoom(static_cast<wxWebViewZoom>(size)); }

}  // namespace runtime
