/*
 * Keeps the rows that Tab may visit and orders their record numbers by key.
 */
#include "tab_order.h"

#include <algorithm>

namespace runtime {

std::vector<std::size_t> tab_cycle(std::span<const tab_row> rows) {
  std::vector<tab_row> members;
  for (const tab_row& r : rows)
    if (r.visible && r.enabled && r.tab_stop) members.push_back(r);
  std::sort(members.begin(), members.end(), [](const tab_row& a, const tab_row& b) {
    if (a.tab_order_key != b.tab_order_key) return a.tab_order_key < b.tab_order_key;
    // At equal keys the later record comes first: key 1 at records 3 and 5 gives 5, then 3.
    return a.record > b.record;
  });
  std::vector<std::size_t> cycle;
  for (const tab_row& r : members) cycle.push_back(r.record);
  return cycle;
}

}  // namespace runtime
