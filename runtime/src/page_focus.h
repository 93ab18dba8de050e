#pragma once

#include <functional>

class wxKeyEvent;
class wxWebView;

namespace runtime {

// The web engine's own window sits inside the toolkit's wrapper window, and the toolkit neither
// focuses it nor reports focus inside it; these reach it directly.
void focus_web_page(wxWebView* view);
bool web_page_has_focus(const wxWebView* view);

// What became of a key press offered to the page before the window's keyboard rules.
enum class page_answer {
  used,      // the page used it: nothing else happens
  declined,  // the page has no use for it: the rules handle it as pressed in the page
  // The engine answers later: the key goes on to the page, and one it does not use comes back
  // through the window as the same press, which observe_key_presses has marked.
  pending,
};
page_answer offer_key_to_page(wxWebView* view, const wxKeyEvent& key);

// Calls `observe` with the time stamp and raw key code of every key press coming from the window
// system, before any widget sees it. Keys the engine hands back unused are not seen here again.
// Only an engine that answers later needs it; elsewhere nothing is observed.
void observe_key_presses(std::function<void(long timestamp, int raw_key_code)> observe);

}  // namespace runtime
