#include "page_focus.h"

#include <wx/msw/wrapwin.h>
#include <wx/webview.h>

#include <exdisp.h>
#include <oleidl.h>

namespace runtime {

namespace {

// The web browser control draws its page in a window of its own, the innermost child of the
// toolkit's wrapper: that window is what takes keys.
HWND page_window(const wxWebView* view) {
  HWND w = static_cast<HWND>(view->GetHandle());
  while (HWND child = w ? ::GetWindow(w, GW_CHILD) : nullptr) w = child;
  return w;
}

}  // namespace

void focus_web_page(wxWebView* view) {
  view->SetFocus();
  if (HWND page = page_window(view); page && page != view->GetHandle()) ::SetFocus(page);
}

bool web_page_has_focus(const wxWebView* view) {
  const HWND focus = ::GetFocus();
  const HWND wrapper = static_cast<HWND>(view->GetHandle());
  return focus && (focus == wrapper || ::IsChild(wrapper, focus));
}

// The control answers at once: a key it uses (Tab between the page's links, its own shortcuts)
// is done when TranslateAccelerator returns S_OK.
page_answer offer_key_to_page(wxWebView* view, const wxKeyEvent& key) {
  auto* browser = static_cast<IWebBrowser2*>(view->GetNativeBackend());
  if (!browser) return page_answer::declined;
  IOleInPlaceActiveObject* active = nullptr;
  if (FAILED(
          browser->QueryInterface(IID_IOleInPlaceActiveObject, reinterpret_cast<void**>(&active))))
    return page_answer::declined;
  MSG message{};
  message.hwnd = ::GetFocus();
  message.message = key.AltDown() ? WM_SYSKEYDOWN : WM_KEYDOWN;
  message.wParam = key.GetRawKeyCode();
  message.lParam = key.GetRawKeyFlags();
  message.time = ::GetMessageTime();
  const HRESULT used = active->TranslateAccelerator(&message);
  active->Release();
  return used == S_OK ? page_answer::used : page_answer::declined;
}

// Keys are offered synchronously above; nothing comes back later.
void observe_key_presses(std::function<void(long, int)>) {}

}  // namespace runtime
