#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "http/lookup_server.h"

namespace chati::service {

// A token bucket per client address (an IPv6 client by its /64, as one machine is given a
// whole /64): `per_second` queries a second, up to `burst` at once after a quiet while.
//
// The buckets live in a table of fixed size, so memory stays the same whatever the number of
// addresses: each address has a few places it may take, and when they are held by others it
// takes the one closest to full (a full bucket is the same as none). A client that spreads over
// more addresses than the table holds gets more than its share, as it would anyway with that
// many addresses.
class address_rate_limit {
 public:
  using clock = std::chrono::steady_clock;

  // `addresses`: about how many clients are kept track of at once.
  explicit address_rate_limit(rate_limit_settings settings, std::size_t addresses = 1 << 16);

  // Takes a query from the address's budget: nothing when it may go on, otherwise how long
  // until it may.
  std::optional<std::chrono::nanoseconds> take(const boost::asio::ip::address& client,
                                               clock::time_point now = clock::now());

 private:
  static constexpr std::size_t ways = 4;  // places an address may take
  struct bucket {
    std::uint64_t key = 0;
    std::uint8_t family = 0;  // 0: unused; 4 or 6
    // When the bucket is full again: each query taken moves it on by one interval (the
    // bucket's whole state, as a time).
    std::int64_t full_at = 0;
  };
  struct alignas(64) lock_stripe {
    std::mutex mutex;
  };

  std::int64_t interval_ns_;  // between two queries at the steady rate
  std::int64_t burst_ns_;     // how far ahead of now full_at may go
  std::size_t sets_;          // a power of two
  std::unique_ptr<bucket[]> buckets_;
  std::array<lock_stripe, 64> locks_;
};

}  // namespace chati::service
