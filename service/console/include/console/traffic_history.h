#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "http/traffic_observer.h"
#include "misses/hourly_traffic.h"

namespace chati::service {

// One period of the history: queries, how many were answered, and their durations in the buckets
// of /metrics' histogram (for p50 and p99).
struct traffic_point {
  std::int64_t start = 0;  // Unix seconds
  std::uint64_t queries = 0;
  std::uint64_t answered = 0;
  double p50_seconds = 0;  // 0 without queries
  double p99_seconds = 0;
};

// Queries of the last hour by minute and of the last 7 days by hour, for the console's plots,
// counted in memory by each server; the hours are kept in the bank by the miss writer and read
// back at start-up, the minutes start again. Counted without locks: a slot is
// taken over by a later period with a compare-and-swap of its start, its counts then reset (a
// count that races the reset may be lost, which a plot does not show).
class traffic_history final : public traffic_observer, public hourly_traffic {
 public:
  static constexpr std::size_t minutes = 60, hours = traffic_hours_kept;
  // Upper bounds of the duration buckets, in seconds; the last bucket holds everything above.
  static constexpr std::array<double, 12> bounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                    0.05,   0.1,   0.25,   0.5,   1,    2.5};

  // A query and what it came to; the time its answer took, counted apart (the request's).
  void count_query(bool answered, std::int64_t now_seconds) override;
  void count_duration(std::chrono::nanoseconds took, std::int64_t now_seconds) override;

  // Oldest first, one point per period up to the current one, empty periods included.
  std::vector<traffic_point> by_minute(std::int64_t now_seconds) const;
  std::vector<traffic_point> by_hour(std::int64_t now_seconds) const;

  std::vector<traffic_hour> counted_hours(std::int64_t now_seconds) const override;
  void add_hours(const std::vector<traffic_hour>& hours, std::int64_t now_seconds) override;

 private:
  struct slot {
    std::atomic<std::int64_t> start{-1};
    std::atomic<std::uint64_t> queries{0}, answered{0};
    std::array<std::atomic<std::uint64_t>, bounds.size() + 1> durations{};
  };
  // The slot of the period starting at `start`, taken over from an older one when needed;
  // nothing for a late count of a period already over.
  static slot* current(slot& s, std::int64_t start);
  static std::vector<traffic_point> read(const slot* slots, std::size_t count, std::int64_t period,
                                         std::int64_t now_seconds);

  std::array<slot, minutes> by_minute_;
  std::array<slot, hours> by_hour_;
};

}  // namespace chati::service
