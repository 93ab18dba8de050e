/*
 * Tests runtime::tab_cycle, which turns rows of key, record, visibility, enabled state and tab
 * stop into the record indices that Tab visits, leaving out any row that is hidden, disabled or
 * not a tab stop.
 */
#include "tab_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using runtime::tab_row;

// Order is by ascending key, with ties broken by descending record: keys 2, 1, 2, 0 for records 0
// to 3 give 3 (key 0), then 1 (key 1), then 2 and 0 (key 2).
TEST(TabOrder, CycleByKeyThenFromTheLastRecordToTheFirst) {
  const struct {
    const char* what;
    std::vector<tab_row> rows;  // key, record, visible, enabled, tab stop
    std::vector<std::size_t> cycle;
  } cases[] = {
      {"the start window: page, label, button, edit box",
       {{0, 0, true, true, true},
        {0, 1, true, true, false},
        {0, 2, true, true, true},
        {0, 3, true, true, true}},
       {3, 2, 0}},
      {"smaller keys first",
       {{2, 0, true, true, true},
        {1, 1, true, true, true},
        {2, 2, true, true, true},
        {0, 3, true, true, true}},
       {3, 1, 2, 0}},
      {"hidden, disabled and non-tab-stop controls left out",
       {{0, 0, false, true, true},
        {0, 1, true, false, true},
        {0, 2, true, true, false},
        {0, 3, true, true, true}},
       {3}},
      {"a negative key comes first", {{0, 0, true, true, true}, {-1, 1, true, true, true}}, {1, 0}},
      {"nothing to visit", {{0, 0, true, true, false}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(runtime::tab_cycle(c.rows), c.cycle) << c.what;
}

}  // namespace
