/*
 * Reads and writes a control's property by window and control number, through the window table to
 * the live element; an unknown window or control reads as an empty property_value and ignores
 * writes.
 */
#include "runtime/properties.h"

#include "element.h"
#include "runtime_state.h"

namespace runtime {

namespace {

element* find_element(window_number window, control_number control) {
  live_window* w = state().windows.find_live(window);
  // A window marked closing counts as gone, even though its elements stay until the next idle
  // turn.
  return w && !w->closing ? w->find(control) : nullptr;
}

}  // namespace

property_value read_property(window_number window, control_number control, property_index index,
                             int /*element_index: this program's properties have no elements*/) {
  const element* e = find_element(window, control);
  return e ? e->read(index) : property_value{};
}

void write_property(window_number window, control_number control, property_index index,
                    int /*element_index*/, const property_value& value) {
  if (element* e = find_element(window, control)) e->write(index, value);
}

}  // namespace runtime
