#pragma once

#include <vector>

#include "runtime/form_runtime.h"

namespace runtime {

class element;
struct live_window;

// The controls that Tab visits, in order (tab_order.h): those that exist, are visible and enabled,
// are tab stops and of a kind that may take the focus.
std::vector<element*> tab_cycle(const live_window& window);

// Gives the focus to the first control of the tab cycle.
void focus_first_control(window_number window);

// Applies the window's keyboard rules to every key press before it is dispatched: the page gets
// keys first while it has the focus; Tab and Shift+Tab follow the tab cycle; Enter presses a
// default button (or moves on, or does nothing); plain Esc closes the window; F1 opens no help.
// Every other key goes to the focused control for its own use (the edit box's caret) and never
// moves the focus: the toolkit's own focus navigation is stopped.
void attach_keyboard_rules(window_number window);

}  // namespace runtime
