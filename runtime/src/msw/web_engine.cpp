#include "web_engine.h"

#include <wx/msw/wrapwin.h>
#include <wx/webview.h>

#include <exdisp.h>
#include <oleauto.h>

#include <string>

namespace runtime {

namespace {

// The toolkit's web view here is the system's web browser control; this is its interface.
IWebBrowser2* browser(wxWebView* view) {
  return static_cast<IWebBrowser2*>(view->GetNativeBackend());
}

// A string argument that holds no string.
VARIANT no_string() {
  VARIANT v;
  ::VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = nullptr;
  return v;
}

}  // namespace

wxWebView* make_web_view(wxWindow* parent, const wxString& address, const wxSize& size) {
  wxWebView* view = wxWebView::New(parent, wxID_ANY, address, wxPoint(0, 0), size);
  if (!view) return nullptr;
  if (!view->GetHandle()) {
    // The system made no window for it. The toolkit's wrapper then never set the member its
    // destructor and GetNativeBackend read, so it is taken off its parent and never deleted.
    parent->RemoveChild(view);
    return nullptr;
  }
  if (!browser(view)) {  // a window, but the web browser control could not be made in it
    view->Destroy();
    return nullptr;
  }
  return view;
}

void navigate(wxWebView* view, const wxString& address) {
  IWebBrowser2* b = browser(view);
  if (!b) return;
  // The address crosses as UTF-16 over its whole length.
  const std::wstring wide = address.ToStdWstring();
  BSTR url = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  VARIANT flags;
  ::VariantInit(&flags);
  flags.vt = VT_I4;
  flags.lVal = 0;
  VARIANT target = no_string();  // the page replaces what the box shows
  VARIANT post_data;
  ::VariantInit(&post_data);  // empty: a GET
  VARIANT headers = no_string();
  b->Navigate(url, &flags, &target, &post_data, &headers);
  ::SysFreeString(url);
}

void set_offline(wxWebView* view, bool offline) {
  if (IWebBrowser2* b = browser(view)) b->put_Offline(offline ? VARIANT_TRUE : VARIANT_FALSE);
}

void set_silent(wxWebView* view, bool silent) {
  if (IWebBrowser2* b = browser(view)) b->put_Silent(silent ? VARIANT_TRUE : VARIANT_FALSE);
}

// Straight to the control: the toolkit's SetZoom checks the result, which fails while the control
// has no document to zoom, and the text size must be set whatever it answers.
void set_text_size(wxWebView* view, int size) {
  IWebBrowser2* b = browser(view);
  if (!b) return;
  VARIANT level;
  ::VariantInit(&level);
  level.vt = VT_I4;
  level.lVal = size;
  b->ExecWB(OLECMDID_ZOOM, OLECMDEXECOPT_DONTPROMPTUSER, &level, nullptr);
}

}  // namespace runtime
