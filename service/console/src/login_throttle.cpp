/*
 * Keeps failure counts in four tables behind one mutex, each count setting a time before which the
 * next attempt waits. wait_before takes the latest time that applies; failed trims the tables,
 * then counts in each; succeeded clears the pair and remembers it.
 */
#include "login_throttle.h"

#include <algorithm>

namespace chati::service {
namespace {

constexpr std::chrono::seconds longest_wait{300};
// A count with no failure for this long starts again from nothing.
constexpr std::chrono::minutes forgotten_after{15};
// Entries past this many are trimmed of those forgotten, so that a flood of made-up names or
// addresses cannot grow the tables without end.
constexpr std::size_t trim_at = 10000;

template <class Table, class Key>
login_throttle::clock::time_point next_allowed(const Table& table, const Key& key) {
  const auto found = table.find(key);
  // A key with no entry gives the clock's epoch, which std::max against now turns into no wait.
  return found == table.end() ? login_throttle::clock::time_point{} : found->second.next_allowed;
}

}  // namespace

login_throttle::clock::duration login_throttle::wait_before(std::string_view name,
                                                            std::string_view address,
                                                            clock::time_point now) {
  std::lock_guard lock(mutex_);
  const pair_key pair{std::string(name), std::string(address)};
  clock::time_point allowed = std::max(now, next_allowed(by_pair_, pair));
  if (!signed_in_from_.contains(pair)) {
    for (const auto* table : {&by_address_known_, &by_address_any_})
      allowed = std::max(allowed, next_allowed(*table, address));
    allowed = std::max(allowed, next_allowed(by_name_, name));
  }
  return allowed - now;
}

void login_throttle::count_failure(failures& f, int free, clock::time_point now) {
  if (now - f.last > forgotten_after) f.count = 0;
  f.last = now;
  // The count is capped at free + 30, so repeated failures cannot overflow it.
  f.count = std::min(f.count + 1, free + 30);
  if (f.count <= free) return;
  const auto wait = std::min<clock::duration>(
      std::chrono::seconds(1) * (1LL << std::min(f.count - free - 1, 20)), longest_wait);
  f.next_allowed = now + wait;
}

void login_throttle::trim(clock::time_point now) {
  const auto forgotten = [&](const auto& each) {
    // An entry is dropped only when it is idle long enough and its wait has run out, so trimming
    // never shortens a wait still in force.
    return now - each.second.last > forgotten_after && each.second.next_allowed < now;
  };
  if (by_pair_.size() > trim_at) std::erase_if(by_pair_, forgotten);
  for (auto* table : {&by_address_known_, &by_address_any_, &by_name_}) {
    if (table->size() > trim_at) std::erase_if(*table, forgotten);
  }
  // The sign-in set has no times to trim by, so past the limit it is emptied whole; those
  // operators are then held back by others' failures again until they sign in anew.
  if (signed_in_from_.size() > trim_at) signed_in_from_.clear();
}

void login_throttle::failed(std::string_view name, std::string_view address, bool name_exists,
                            clock::time_point now) {
  std::lock_guard lock(mutex_);
  trim(now);
  count_failure(by_pair_[pair_key{std::string(name), std::string(address)}], 0, now);
  if (name_exists) count_failure(by_address_known_[std::string(address)], 0, now);
  count_failure(by_address_any_[std::string(address)], address_budget, now);
  count_failure(by_name_[std::string(name)], name_budget, now);
}

void login_throttle::succeeded(std::string_view name, std::string_view address) {
  std::lock_guard lock(mutex_);
  pair_key pair{std::string(name), std::string(address)};
  by_pair_.erase(pair);
  signed_in_from_.insert(std::move(pair));
}

}  // namespace chati::service
