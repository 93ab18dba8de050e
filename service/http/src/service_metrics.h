#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/traffic_observer.h"
#include "lookup_outcome.h"
#include "misses/miss_recorder.h"
#include "question/question_index.h"

namespace chati::service {

// Request durations in fixed buckets, counted without locks.
class duration_histogram {
 public:
  // Upper bounds in seconds; the last bucket (+Inf) is the count.
  static constexpr std::array<double, 12> bounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                    0.05,   0.1,   0.25,   0.5,   1,    2.5};
  void observe(std::chrono::nanoseconds took);

  std::array<std::atomic<std::uint64_t>, bounds.size()>
      buckets{};  // each bucket alone, not cumulative
  std::atomic<std::uint64_t> count{0};
  std::atomic<std::uint64_t> nanoseconds{0};
};

// What /metrics reads from the server's parts when it is scraped.
struct metrics_gauges {
  std::size_t questions = 0;
  bank_status bank;
  std::size_t cache_bytes = 0;
  std::size_t open_connections = 0;
  miss_counts misses;  // all zero when misses are not recorded
};

// The counters of one server: updated on the request path with relaxed atomics (no lock, no
// allocation), written out in the text format monitoring systems scrape.
class service_metrics {
 public:
  // The paths requests are counted by; any other path is counted as "other". `traffic`, when
  // given, is told of each query too, and must outlive the metrics.
  explicit service_metrics(std::vector<std::string> routes, traffic_observer* traffic = nullptr);

  void count_request(std::string_view path, int status, std::chrono::nanoseconds took);
  void count_lookup(lookup_outcome outcome);
  void count_cache(bool hit);
  void count_timed_out() { timed_out_.fetch_add(1, std::memory_order_relaxed); }
  void count_refused_busy() { refused_busy_.fetch_add(1, std::memory_order_relaxed); }
  // A request refused with 429: its client asked more than its share.
  void count_rate_limited(std::string_view path) {
    counters_of(path).rate_limited.fetch_add(1, std::memory_order_relaxed);
  }

  std::string exposition(const metrics_gauges& gauges) const;

  // Hits among the queries the answer cache was asked for, in [0, 1]; 0 before any.
  double cache_hit_rate() const;

 private:
  static constexpr int lowest_status = 100, highest_status = 599;
  struct route_counters {
    std::string path;
    std::array<std::atomic<std::uint64_t>, highest_status - lowest_status + 1> by_status{};
    duration_histogram durations;
    std::atomic<std::uint64_t> rate_limited{0};
  };

  route_counters& counters_of(std::string_view path);

  std::vector<std::unique_ptr<route_counters>> routes_;  // the last one is "other"
  std::array<std::atomic<std::uint64_t>, 3> lookups_{};
  std::atomic<std::uint64_t> cache_hits_{0}, cache_misses_{0};
  std::atomic<std::uint64_t> timed_out_{0}, refused_busy_{0};
  traffic_observer* traffic_;
};

}  // namespace chati::service
