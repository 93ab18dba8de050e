/*
 * Tests that runtime::exit_list keeps each routine once, runs the routines in order of first
 * registration, and empties itself when run or cleared.
 */
#include "exit_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> ran;
void first() { ran.push_back(1); }
void second() { ran.push_back(2); }

TEST(ExitList, RunsEachRoutineOnceInRegistrationOrderThenEmpties) {
  ran.clear();
  runtime::exit_list list;
  list.add(first);
  list.add(second);
  list.add(first);  // already there
  EXPECT_EQ(list.size(), 2u);
  list.run_and_clear();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // A second run adds nothing, since the first run left the list empty.
  list.run_and_clear();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(ExitList, ClearedAfterAnErrorReportRunsNothing) {
  ran.clear();
  runtime::exit_list list;
  list.add(first);
  list.clear();
  list.run_and_clear();
  EXPECT_TRUE(ran.empty());
}

}  // namespace
