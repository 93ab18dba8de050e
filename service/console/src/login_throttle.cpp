#include "login_throttle.h"

#include <algorithm>

namespace chati::service {
namespace {

constexpr std::chrono::seconds longest_wait{300};
// Entries past this many are trimmed of those whose wait is over, so that a flood of made-up
// names cannot grow the table without end.
constexpr std::size_t trim_at = 10000;

}  // namespace

login_throttle::clock::duration login_throttle::wait_before(std::string_view name,
                                                            std::string_view address,
                                                            clock::time_point now) {
  std::lock_guard lock(mutex_);
  clock::time_point allowed = now;
  if (const auto f = by_name_.find(name); f != by_name_.end())
    allowed = std::max(allowed, f->second.next_allowed);
  if (const auto f = by_address_.find(address); f != by_address_.end()) {
    allowed = std::max(allowed, f->second.next_allowed);
  }
  return allowed - now;
}

void login_throttle::count_failure(failures& f, clock::time_point now) {
  f.count = std::min(f.count + 1, 30);
  const auto wait = std::min<clock::duration>(
      std::chrono::seconds(1) * (1LL << std::min(f.count - 1, 20)), longest_wait);
  f.next_allowed = now + wait;
}

void login_throttle::failed(std::string_view name, std::string_view address,
                            clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto* table : {&by_name_, &by_address_}) {
    if (table->size() > trim_at)
      std::erase_if(*table, [&](const auto& each) { return each.second.next_allowed < now; });
  }
  count_failure(by_name_[std::string(name)], now);
  count_failure(by_address_[std::string(address)], now);
}

void login_throttle::succeeded(std::string_view name, std::string_view address) {
  std::lock_guard lock(mutex_);
  if (const auto f = by_name_.find(name); f != by_name_.end()) by_name_.erase(f);
  if (const auto f = by_address_.find(address); f != by_address_.end()) by_address_.erase(f);
}

}  // namespace chati::service
