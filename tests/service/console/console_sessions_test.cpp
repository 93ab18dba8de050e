// The console's sessions, on a clock the test moves: how long they last and what ends them.
#include <gtest/gtest.h>

#include <chrono>

#include "console_sessions.h"

namespace chati::service::testing {
namespace {

using namespace std::chrono_literals;
using clock = console_sessions::clock;

// Every instant in these tests is an offset from this one, a day past the clock's zero point.
const clock::time_point start = clock::time_point{} + 24h;

TEST(console_sessions, a_session_knows_its_operator_and_credential_and_has_its_own_token) {
  console_sessions sessions;
  const std::string first = sessions.open("wang", "hash-1", start);
  // Same operator, same credential and same instant, yet the ids differ, so an id comes from more
  // than these inputs.
  const std::string second = sessions.open("wang", "hash-1", start);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_NE(first, second);
  const auto session = sessions.use(first, start);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->operator_name, "wang");
  EXPECT_EQ(session->credential, "hash-1");
  EXPECT_EQ(session->csrf_token.size(), 64u);
  EXPECT_NE(session->csrf_token, sessions.use(second, start)->csrf_token);
  EXPECT_FALSE(sessions.use("not-a-session", start));
}

// With a 30-minute idle time, the use at 29min and the one at 58min each restart it. A use at
// 58min + 30min + 1s is past it and ends the session. The use at 59min is within 30 minutes of the
// last good use, yet it still fails.
TEST(console_sessions, a_session_ends_after_its_idle_time_each_use_starting_it_again) {
  console_sessions sessions(30min, 12h);
  const std::string id = sessions.open("wang", "hash", start);
  EXPECT_TRUE(sessions.use(id, start + 29min));
  EXPECT_TRUE(sessions.use(id, start + 58min));
  EXPECT_FALSE(sessions.use(id, start + 58min + 30min + 1s));
  EXPECT_FALSE(sessions.use(id, start + 59min)) << "an ended session stays ended";
}

TEST(console_sessions, a_session_ends_after_its_longest_time_however_used) {
  console_sessions sessions(30min, 2h);
  const std::string id = sessions.open("wang", "hash", start);
  auto now = start;
  // Uses at 0, 20, … 100 minutes never leave 30 idle minutes between them, so only the two-hour
  // limit can end the session.
  for (; now < start + 2h; now += 20min) ASSERT_TRUE(sessions.use(id, now));
  EXPECT_FALSE(sessions.use(id, start + 2h + 1s));
}

TEST(console_sessions, closing_ends_one_session_and_closing_an_operators_ends_all_of_theirs) {
  console_sessions sessions;
  const std::string a = sessions.open("wang", "hash", start);
  const std::string b = sessions.open("wang", "hash", start);
  const std::string c = sessions.open("li", "hash", start);
  // close() ends only a; close_all_of ends b, and li's c is untouched.
  sessions.close(a);
  EXPECT_FALSE(sessions.use(a, start));
  EXPECT_TRUE(sessions.use(b, start));
  sessions.close_all_of("wang");
  EXPECT_FALSE(sessions.use(b, start));
  EXPECT_TRUE(sessions.use(c, start));
}

}  // namespace
}  // namespace chati::service::testing
