/*
 * Keeps a token bucket per client as a single time, full_at. Each query let through moves full_at
 * one interval on, and a query is held back while that would put it more than the burst ahead of
 * now. A client's key hashes to a set of four buckets, and one of 64 striped mutexes guards them.
 */
#include "address_rate_limit.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace chati::service {
namespace {

// Mixes the address's bits so that neighbouring addresses fall in different sets.
std::uint64_t mixed(std::uint64_t key) {
  key ^= key >> 33;
  key *= 0xff51afd7ed558ccdULL;
  key ^= key >> 33;
  key *= 0xc4ceb9fe1a85ec53ULL;
  return key ^ (key >> 33);
}

}  // namespace

// With per_second 10 and burst 5, the interval is 100 ms and the window 500 ms. A burst below 1
// counts as 1, so at least one query fits after a quiet while.
address_rate_limit::address_rate_limit(rate_limit_settings settings, std::size_t addresses)
    : interval_ns_(static_cast<std::int64_t>(std::llround(1e9 / settings.per_second))),
      burst_ns_(static_cast<std::int64_t>(
          std::llround(1e9 / settings.per_second * std::max(1.0, settings.burst)))),
      sets_(std::bit_ceil(std::max<std::size_t>(addresses / ways, 1))),
      buckets_(std::make_unique<bucket[]>(sets_ * ways)) {}

std::optional<std::chrono::nanoseconds> address_rate_limit::take(
    const boost::asio::ip::address& client, clock::time_point now) {
  std::uint64_t key;
  std::uint8_t family;
  if (client.is_v4()) {
    key = client.to_v4().to_uint();
    family = 4;
  } else {
    const auto bytes = client.to_v6().to_bytes();
    key = 0;
    // Only the first eight bytes feed the key. Matching also compares the family, so equal IPv4
    // and IPv6 numbers stay apart.
    for (std::size_t i = 0; i < 8; ++i) key = key << 8 | bytes[i];  // its /64
    family = 6;
  }
  const std::uint64_t hash = mixed(key ^ family);
  const std::size_t set = hash & (sets_ - 1);
  const std::int64_t at =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();

  std::lock_guard hold(locks_[set % locks_.size()].mutex);
  bucket* const first = &buckets_[set * ways];
  bucket* chosen = nullptr;
  for (bucket* each = first; each != first + ways; ++each) {
    if (each->family == family && each->key == key) {
      chosen = each;
      break;
    }
  }
  if (chosen == nullptr) {
    // Another's place: the one whose bucket is full soonest (unused ones first).
    chosen = std::min_element(first, first + ways, [](const bucket& a, const bucket& b) {
      return (a.family != 0) < (b.family != 0) ||
             ((a.family != 0) == (b.family != 0) && a.full_at < b.full_at);
    });
    *chosen = {key, family, at};
  }
  // With a 100 ms interval and a 500 ms window, an idle bucket moves to now+100 ms and lets the
  // query through. A sixth query at once would reach now+600 ms, so it waits 100 ms and full_at
  // stays unchanged.
  const std::int64_t full_at = std::max(chosen->full_at, at) + interval_ns_;
  if (full_at - at > burst_ns_) return std::chrono::nanoseconds(full_at - at - burst_ns_);
  chosen->full_at = full_at;
  return std::nullopt;
}

}  // namespace chati::service
