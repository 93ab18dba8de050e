#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace chati::service {

// A logged-in operator, as the console knows them between requests.
struct console_session {
  std::string operator_name;
  // The operator's password hash when they signed in: a new password (or the operator removed and
  // added again) ends the session.
  std::string credential;
  std::string csrf_token;  // every form of the session carries it; a POST without it is refused
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point last_used;
};

// The console's sessions, in the memory of one server. A session id is 256 random bits (64 hex
// digits) from libsodium; a session ends after `idle` without a request, after `longest` in all,
// at logout, or when its operator is removed or given a new password (the console checks the
// credential at each request). Safe from any thread; `now` is given by the tests.
class console_sessions {
 public:
  using clock = std::chrono::steady_clock;
  explicit console_sessions(clock::duration idle = std::chrono::minutes(30),
                            clock::duration longest = std::chrono::hours(12));

  // A new session for the operator; returns its id.
  std::string open(std::string_view operator_name, std::string_view credential,
                   clock::time_point now = clock::now());
  // The session of an id, marked as used now; nothing when unknown or expired (then it is gone).
  std::optional<console_session> use(std::string_view id, clock::time_point now = clock::now());
  // Whether the id is a session's that has not ended, without marking it used.
  bool is_open(std::string_view id, clock::time_point now = clock::now());
  void close(std::string_view id);
  void close_all_of(std::string_view operator_name);

 private:
  const clock::duration idle_, longest_;
  std::mutex mutex_;
  std::unordered_map<std::string, console_session> by_id_;
};

// 256 random bits as 64 hex digits.
std::string random_token();

}  // namespace chati::service
