// The sign-in throttle, on a clock the test moves: who waits after whose failures.
#include <gtest/gtest.h>

#include <chrono>

#include "login_throttle.h"

namespace chati::service::testing {
namespace {

using namespace std::chrono_literals;
using clock = login_throttle::clock;

const clock::time_point start = clock::time_point{} + 24h;

// Waits of 1, 2, 4 and 8 seconds follow the first four failures, and moving the clock by each wait
// brings it back to zero.
TEST(login_throttle, a_name_waits_at_an_address_after_its_failures_there_doubling_to_five_minutes) {
  login_throttle throttle;
  EXPECT_EQ(throttle.wait_before("wang", "10.0.0.1", start), clock::duration::zero());
  auto now = start;
  for (const auto expected : {1s, 2s, 4s, 8s}) {
    throttle.failed("wang", "10.0.0.1", true, now);
    EXPECT_EQ(throttle.wait_before("wang", "10.0.0.1", now), expected);
    now += expected;
    EXPECT_EQ(throttle.wait_before("wang", "10.0.0.1", now), clock::duration::zero());
  }
  // That makes 24 failures: doubling would reach far past five minutes, so the 300s seen is the
  // cap.
  for (int i = 0; i < 20; ++i) throttle.failed("wang", "10.0.0.1", true, now);
  EXPECT_EQ(throttle.wait_before("wang", "10.0.0.1", now), 300s);
}

// The third argument of failed() differs here, true against false, and the waits must come out
// equal.
TEST(login_throttle, made_up_names_wait_as_real_ones_do) {
  login_throttle throttle;
  throttle.failed("wang", "10.0.0.1", true, start);
  throttle.failed("nobody", "10.0.0.2", false, start);
  EXPECT_EQ(throttle.wait_before("wang", "10.0.0.1", start),
            throttle.wait_before("nobody", "10.0.0.2", start));
}

TEST(login_throttle, made_up_names_slow_their_address_only_past_its_budget) {
  login_throttle throttle;
  auto now = start;
  // Exactly address_budget failures, one second apart, each under a different name, all marked
  // false.
  for (int i = 0; i < login_throttle::address_budget; ++i) {
    throttle.failed("made-up-" + std::to_string(i), "10.0.0.1", false, now);
    now += 1s;
  }
  // The operator from the same address, even one never seen there, is not held back.
  EXPECT_EQ(throttle.wait_before("wang", "10.0.0.1", now), clock::duration::zero());
  // One failure past the budget slows every name at 10.0.0.1. Another address is not slowed.
  throttle.failed("one-more", "10.0.0.1", false, now);
  EXPECT_GT(throttle.wait_before("wang", "10.0.0.1", now), clock::duration::zero());
  EXPECT_EQ(throttle.wait_before("wang", "10.0.0.9", now), clock::duration::zero());
}

TEST(login_throttle, failures_for_an_operators_name_slow_the_address) {
  login_throttle throttle;
  // One failure for an operator's name sets the first one-second wait for any name at that
  // address.
  throttle.failed("wang", "10.0.0.1", true, start);
  EXPECT_EQ(throttle.wait_before("li", "10.0.0.1", start), 1s);
  EXPECT_EQ(throttle.wait_before("li", "10.0.0.2", start), clock::duration::zero());
}

TEST(login_throttle, guessing_a_name_from_many_addresses_is_slowed_past_the_name_budget) {
  login_throttle throttle;
  // name_budget failures for wang, each from a different address. A fresh address is not slowed
  // until one more failure is added.
  for (int i = 0; i < login_throttle::name_budget; ++i)
    throttle.failed("wang", "10.1.0." + std::to_string(i), true, start);
  EXPECT_EQ(throttle.wait_before("wang", "10.2.0.1", start), clock::duration::zero());
  throttle.failed("wang", "10.1.1.1", true, start);
  EXPECT_EQ(throttle.wait_before("wang", "10.2.0.1", start), 1s);
}

TEST(login_throttle,
     an_operator_who_signed_in_from_an_address_waits_there_for_their_own_failures_only) {
  login_throttle throttle;
  throttle.succeeded("wang", "10.0.0.1");
  for (int i = 0; i < 100; ++i) {
    throttle.failed("wang", "10.9.0." + std::to_string(i), true, start);
    throttle.failed("made-up-" + std::to_string(i), "10.0.0.1", false, start);
    throttle.failed("li", "10.0.0.1", true, start);
  }
  EXPECT_EQ(throttle.wait_before("wang", "10.0.0.1", start), clock::duration::zero());
  EXPECT_GT(throttle.wait_before("wang", "10.0.0.2", start), clock::duration::zero());
  throttle.failed("wang", "10.0.0.1", true, start);
  EXPECT_EQ(throttle.wait_before("wang", "10.0.0.1", start), 1s);
}

TEST(login_throttle, a_success_clears_the_names_failures_at_that_address) {
  login_throttle throttle;
  for (int i = 0; i < 5; ++i) throttle.failed("wang", "10.0.0.1", true, start);
  // Without the reset, a sixth failure would bring a longer wait. With it, the next failure gives
  // 1s.
  throttle.succeeded("wang", "10.0.0.1");
  EXPECT_EQ(throttle.wait_before("wang", "10.0.0.1", start), clock::duration::zero());
  throttle.failed("wang", "10.0.0.1", true, start);
  EXPECT_EQ(throttle.wait_before("wang", "10.0.0.1", start), 1s);
}

TEST(login_throttle, failures_are_forgotten_after_a_quiet_quarter_hour) {
  login_throttle throttle;
  auto now = start;
  for (int i = 0; i < 6; ++i) throttle.failed("wang", "10.0.0.1", true, now);
  // Sixteen quiet minutes after six failures, the wait is zero and counting restarts at 1s.
  now += 16min;
  EXPECT_EQ(throttle.wait_before("wang", "10.0.0.1", now), clock::duration::zero());
  throttle.failed("wang", "10.0.0.1", true, now);
  EXPECT_EQ(throttle.wait_before("wang", "10.0.0.1", now), 1s);
}

}  // namespace
}  // namespace chati::service::testing
