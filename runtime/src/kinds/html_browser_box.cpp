/*
 * Defines the HtmlViewer control kind: a borderless white panel hosting a web view made by
 * make_web_view, kept covering the panel's client area on every resize. Text size, offline and
 * silent settings are pushed to the view at construction and again by their setters, and writing
 * address navigates. Navigation, load and error events keep a status string that status_text reads
 * back, while page_title asks the view directly. The page_first focus policy, the panel's focus
 * forwarding and offer_key_to_page let the page take the focus and see keys first. create yields
 * no element when no web backend exists or the view cannot be made.
 */
#include <wx/panel.h>
#include <wx/webview.h>

#include <algorithm>

#include "element.h"
#include "page_focus.h"
#include "runtime/kinds/html_browser_box.h"
#include "web_engine.h"

namespace runtime {

namespace {

using namespace runtime::html_browser_box;

// Text sizes 0 (smallest) to 4 (largest).
int text_size_of(std::int64_t size) {
  // Out-of-range sizes are pinned to the ends; for example, 7 becomes 4 and -1 becomes 0.
  return static_cast<int>(std::clamp<std::int64_t>(size, 0, 4));
}

// A child window hosting the web view that covers it. Writing `address` navigates, every time;
// `status text` and `page title` are read-only.
class html_browser_box_element : public element {
 public:
  html_browser_box_element(wxWindow* parent, const element_record& record, int child_id);
  // After a failed construction box is null, which create checks to discard the element.
  wxWindow* widget() const override { return box; }
  void take_focus() override { focus_web_page(view); }
  bool page_has_focus() const override { return web_page_has_focus(view); }
  // The keyboard rules hand each key here first while the page has the focus; the answer comes
  // from the engine for this view.
  page_answer offer_key_to_page(const wxKeyEvent& key) override {
    return runtime::offer_key_to_page(view, key);
  }

  // The panel, null when the web view could not be made.
  wxPanel* box;
  // Null when make_web_view fails; the getters check it before reading.
  wxWebView* view = nullptr;
  // The last status set by a navigation, load or error event, read by the status_text getter.
  wxString status;
};

html_browser_box_element& of(element& e) { return static_cast<html_browser_box_element&>(e); }
const html_browser_box_element& of(const element& e) {
  return static_cast<const html_browser_box_element&>(e);
}

constexpr property_row properties[] = {
    {text_size,
     "text_size",
     setting_type::integer,
     "2",
     {},
     [](element& e) { set_text_size(of(e).view, text_size_of(e.integer(text_size))); }},
    {offline,
     "offline",
     setting_type::integer,
     "0",
     {},
     [](element& e) { set_offline(of(e).view, e.integer(offline) != 0); }},
    {silent,
     "silent",
     setting_type::integer,
     "0",
     {},
     [](element& e) { set_silent(of(e).view, e.integer(silent) != 0); }},
    // Every write navigates, even to the address already shown; the load goes on in the engine.
    {address,
     "address",
     setting_type::text,
     "",
     {},
     [](element& e) { navigate(of(e).view, e.text(address)); }},
    {status_text,
     "status_text",
     setting_type::text,
     "",
     {},
     nullptr,
     [](const element& e, element_value& out) {
       // Without a view no status is reported, and the stored value is used instead.
       if (!of(e).view) return false;
       out = of(e).status;
       return true;
     }},
    {page_title,
     "page_title",
     setting_type::text,
     "",
     {},
     nullptr,
     [](const element& e, element_value& out) {
       if (!of(e).view) return false;
       out = of(e).view->GetCurrentTitle();
       return true;
     }},
};

std::unique_ptr<element> create(wxWindow* parent, const element_record& record, int child_id) {
  // Without a default web backend, no panel or view is made at all.
  if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) return nullptr;
  auto made = std::make_unique<html_browser_box_element>(parent, record, child_id);
  // The constructor has already destroyed its panel in this case, so only the element is dropped.
  if (!made->widget()) return nullptr;
  return made;
}

}  // namespace

namespace kinds {
extern const control_kind html_browser_box;
const control_kind html_browser_box{.name = "HtmlViewer",
                                    .highest_layout_version = 1,
                                    .properties = properties,
                                    .focus = focus_policy::page_first,
                                    .create = create};
}  // namespace kinds

html_browser_box_element::html_browser_box_element(wxWindow* parent, const element_record& record,
                                                   int child_id)
    : element(record, kinds::html_browser_box) {
  box = new wxPanel(parent, child_id, wxPoint(record.left, record.top),
                    wxSize(record.width, record.height), wxBORDER_NONE);
  // White shows behind the page while it is still loading.
  box->SetBackgroundColour(*wxWHITE);
  if (record.disabled) box->Disable();
  // The first navigation goes to the stored address, or to the empty page when there is none.
  const wxString start = text(address);
  view = make_web_view(box, start.empty() ? wxString("about:blank") : start, box->GetClientSize());
  // Destroying the panel and nulling box leaves widget() null, which is the failure signal create
  // looks for.
  if (!view) {
    box->Destroy();
    box = nullptr;
    return;
  }
  // The view follows every resize of the panel; Skip lets the panel's other size handling run too.
  box->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    view->SetSize(box->GetClientSize());
    event.Skip();
  });
  // Focus landing on the panel is passed on to the page itself, so tabbing to this box focuses the
  // page.
  box->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent&) { focus_web_page(view); });
  // During a navigation the status shows the address being loaded; it is replaced by a fixed text
  // on load or by the error's text on failure.
  view->Bind(wxEVT_WEBVIEW_NAVIGATING, [this](wxWebViewEvent& event) { status = event.GetURL(); });
  view->Bind(wxEVT_WEBVIEW_LOADED, [this](wxWebViewEvent&) { status = "完成"; });
  view->Bind(wxEVT_WEBVIEW_ERROR, [this](wxWebViewEvent& event) { status = event.GetString(); });
  // The settings are applied only after the view exists, in the same way the row setters apply
  // them later.
  set_offline(view, integer(offline) != 0);
  set_silent(view, integer(silent) != 0);
  set_text_size(view, text_size_of(integer(text_size)));
}

}  // namespace runtime
