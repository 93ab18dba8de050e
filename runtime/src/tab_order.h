#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace runtime {

// A control as the tab order sees it.
struct tab_row {
  int tab_order_key;
  std::size_t record;  // its place in record order
  bool visible;
  bool enabled;
  bool tab_stop;  // its record is a tab stop and its kind may take the focus
};

// The records that Tab visits, in order: those visible, enabled and tab stops, by tab order key
// and, at equal keys, from the last record to the first. The first of them gets the focus when
// the window gets it.
std::vector<std::size_t> tab_cycle(std::span<const tab_row> rows);

}  // namespace runtime
