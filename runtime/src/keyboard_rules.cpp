#include "keyboard_rules.h"

#include <wx/frame.h>
#include <wx/window.h>

#include <algorithm>

#include "element.h"
#include "page_focus.h"
#include "runtime_state.h"
#include "tab_order.h"
#include "toolkit_navigation.h"

namespace runtime {

namespace {

// The element whose toolkit window is `w` or holds it.
element* element_holding(const live_window& window, const wxWindow* w) {
  for (; w; w = w->GetParent())
    for (const auto& c : window.controls)
      if (c->widget() == w) return c.get();
  return nullptr;
}

element* next_in_cycle(const live_window& window, const element* from, bool backward) {
  const std::vector<element*> cycle = tab_cycle(window);
  if (cycle.empty()) return nullptr;
  const auto at = std::find(cycle.begin(), cycle.end(), from);
  if (at == cycle.end()) return backward ? cycle.back() : cycle.front();
  const std::size_t i = static_cast<std::size_t>(at - cycle.begin());
  return cycle[backward ? (i + cycle.size() - 1) % cycle.size() : (i + 1) % cycle.size()];
}

// The page gets a key first while it has the focus. An engine that answers at once says whether
// it used it. One that answers asynchronously gets the key straight away: a key it does not use
// comes back through the window as the same event (same time stamp and key), possibly after the
// engine has already moved the focus out of the page (Tab past its last element); such a key is
// handled as pressed in the page, exactly once.
struct key_offered_to_page {
  long timestamp = -1;
  int raw_key_code = 0;
  control_number page = 0;  // the control whose page got it

  bool is(const wxKeyEvent& e) const {
    return timestamp >= 0 && static_cast<long>(e.GetTimestamp()) == timestamp &&
           static_cast<int>(e.GetRawKeyCode()) == raw_key_code;
  }
};

key_offered_to_page offered;

// The control whose page holds the focus, if any.
element* page_with_focus(const live_window& window) {
  for (const auto& c : window.controls)
    if (c->kind().focus == focus_policy::page_first && c->page_has_focus()) return c.get();
  return nullptr;
}

// Before dispatch: remembers a key press that the page is about to get first.
void note_key_press(long timestamp, int raw_key_code) {
  runtime_state& s = state();
  for (window_number n : s.windows.live_numbers()) {
    const live_window* live = s.windows.find_live(n);
    const element* page = live && !live->closing ? page_with_focus(*live) : nullptr;
    if (page) {
      offered = {timestamp, raw_key_code, page->record().number};
      return;
    }
  }
}

class keyboard_rules {
 public:
  explicit keyboard_rules(window_number window) : window_(window) {}

  void on_key(wxKeyEvent& event) {
    runtime_state& s = state();
    live_window* live = s.windows.find_live(window_);
    if (!live || live->closing || s.shutdown_mark) {
      event.Skip();
      return;
    }
    element* focused = nullptr;
    if (offered.is(event)) {
      focused = live->find(offered.page);  // the page did not use it
      offered = {};
    } else if (element* page = page_with_focus(*live)) {
      switch (page->offer_key_to_page(event)) {
        case page_answer::used: return;
        case page_answer::pending:
          event.Skip();  // on to the page; back here if it has no use for it
          return;
        case page_answer::declined: focused = page;
      }
    } else {
      focused = element_holding(*live, wxWindow::FindFocus());
    }

    const int key = event.GetKeyCode();
    const int mods = event.GetModifiers();
    if (key == WXK_TAB && (mods == wxMOD_NONE || mods == wxMOD_SHIFT)) {
      if (element* next = next_in_cycle(*live, focused, mods == wxMOD_SHIFT)) next->take_focus();
      return;
    }
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && mods == wxMOD_NONE) {
      on_enter(*live, focused);
      return;
    }
    if (key == WXK_ESCAPE && mods == wxMOD_NONE && live->window->escape_closes()) {
      live->window->widget()->Close();
      return;
    }
    if (key == WXK_F1 && mods == wxMOD_NONE) return;  // no help file to open
    event.Skip();
  }

 private:
  void on_enter(const live_window& live, element* focused) {
    if (focused && focused->is_default_button()) {
      focused->press();
      return;
    }
    if (live.window->enter_moves_focus()) {
      if (element* next = next_in_cycle(live, focused, false)) next->take_focus();
      return;
    }
    for (const auto& c : live.controls)
      if (c->is_default_button()) {
        c->press();
        return;
      }
  }

  window_number window_;
};

}  // namespace

std::vector<element*> tab_cycle(const live_window& window) {
  std::vector<tab_row> rows;
  for (std::size_t i = 0; i < window.controls.size(); ++i) {
    const element& e = *window.controls[i];
    const wxWindow* w = e.widget();
    if (!w) continue;
    rows.push_back({e.record().tab_order_key, i, w->IsShown(), w->IsEnabled(),
                    e.record().tab_stop && e.kind().focus != focus_policy::none});
  }
  std::vector<element*> cycle;
  for (std::size_t i : runtime::tab_cycle(rows)) cycle.push_back(window.controls[i].get());
  return cycle;
}

void focus_first_control(window_number window) {
  live_window* live = state().windows.find_live(window);
  if (!live) return;
  const std::vector<element*> cycle = tab_cycle(*live);
  if (!cycle.empty()) cycle.front()->take_focus();
}

void attach_keyboard_rules(window_number window) {
  live_window* live = state().windows.find_live(window);
  if (!live) return;
  static bool observing = false;
  if (!observing) {
    observe_key_presses(note_key_press);
    observing = true;
  }
  stop_toolkit_focus_navigation(live->window->widget());
  auto rules = std::make_shared<keyboard_rules>(window);
  live->window->widget()->Bind(wxEVT_CHAR_HOOK,
                               [rules](wxKeyEvent& event) { rules->on_key(event); });
}

}  // namespace runtime
