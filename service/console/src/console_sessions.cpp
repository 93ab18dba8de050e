/*
 * Keeps console sessions in a map from random id to session, guarded by one mutex. open creates a
 * session with its own CSRF token, use checks and refreshes it on each request, is_open checks it
 * without refreshing, and close and close_all_of remove sessions. A session has expired once the
 * given now is more than idle past its last use or more than longest past its start.
 */
#include "console_sessions.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace chati::service {

std::string random_token() {
  // sodium_init may be called each time: after the first successful call it returns 1 and does
  // nothing more.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  std::array<unsigned char, 32> bits{};
  randombytes_buf(bits.data(), bits.size());
  std::array<char, 2 * 32 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bits.data(), bits.size());
  return std::string(hex.data(), 2 * 32);
}

console_sessions::console_sessions(clock::duration idle, clock::duration longest)
    : idle_(idle), longest_(longest) {}

std::string console_sessions::open(std::string_view operator_name, std::string_view credential,
                                   clock::time_point now) {
  std::string id = random_token();
  std::lock_guard lock(mutex_);
  // Expired sessions go when a new one comes, so that the table never grows past the live ones
  // and those of the last half hour.
  std::erase_if(by_id_, [&](const auto& each) {
    return now - each.second.last_used > idle_ || now - each.second.started > longest_;
  });
  // The CSRF token is a second random token, separate from the id.
  by_id_[id] = {std::string(operator_name), std::string(credential), random_token(), now, now};
  return id;
}

std::optional<console_session> console_sessions::use(std::string_view id, clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = by_id_.find(std::string(id));
  if (found == by_id_.end()) return std::nullopt;
  console_session& session = found->second;
  // This is the same expiry test open uses. A stale id is erased here, so later calls with it find
  // nothing.
  if (now - session.last_used > idle_ || now - session.started > longest_) {
    by_id_.erase(found);
    return std::nullopt;
  }
  session.last_used = now;
  // Returns a copy, so later changes to the map do not alter what the caller holds.
  return session;
}

bool console_sessions::is_open(std::string_view id, clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto found = by_id_.find(std::string(id));
  return found != by_id_.end() && now - found->second.last_used <= idle_ &&
         now - found->second.started <= longest_;
}

void console_sessions::close(std::string_view id) {
  std::lock_guard lock(mutex_);
  by_id_.erase(std::string(id));
}

void console_sessions::close_all_of(std::string_view operator_name) {
  std::lock_guard lock(mutex_);
  std::erase_if(by_id_,
                [&](const auto& each) { return each.second.operator_name == operator_name; });
}

}  // namespace chati::service
