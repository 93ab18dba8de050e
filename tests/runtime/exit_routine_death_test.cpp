#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/error_report.h"
#include "runtime/form_runtime.h"
#include "runtime_state.h"

namespace {

// The child process appends to this file; the parent reads what it left.
std::string marker;

void exit_routine() { std::ofstream(marker, std::ios::app) << "exit\n"; }

std::string marked() {
  std::ifstream in(marker);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ExitRoutineDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One file per test, since CTest runs the tests of this file at the same time; not per
    // process, since the death test's child runs this again and must find the parent's file.
    marker = testing::TempDir() + "exit_routine_marker_" +
             testing::UnitTest::GetInstance()->current_test_info()->name();
    std::remove(marker.c_str());
  }
  void TearDown() override { std::remove(marker.c_str()); }
};

TEST_F(ExitRoutineDeathTest, RegisteredTwiceRunsOnceAtTheShutdown) {
  EXPECT_EXIT(
      {
        runtime::register_exit_routine(exit_routine);
        runtime::register_exit_routine(exit_routine);
        runtime::shutdown();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(marked(), "exit\n");
}

TEST_F(ExitRoutineDeathTest, NeverRunsAfterARunTimeErrorReport) {
  EXPECT_EXIT(
      {
        runtime::register_exit_routine(exit_routine);
        runtime::register_exit_routine(exit_routine);
        runtime::run_time_error_report("test", 1, 2);
      },
      testing::ExitedWithCode(255), "运行时出错!\n错误信息：test\n1\n2");
  EXPECT_EQ(marked(), "");
}

}  // namespace
