/*
 * Counts queries, answered queries and a histogram of durations into two rings of slots, one per
 * minute and one per hour, each indexed by period number modulo the ring size. Every slot records
 * the start of the period it holds. current() claims a stale slot for a newer period by
 * compare-exchange and zeroes it, and the readers only use a slot whose start matches the period
 * they ask for. All counters are relaxed atomics, so a read is not a consistent snapshot across
 * the fields of a slot. counted_hours() exports the non-empty hourly slots, and add_hours() merges
 * such records back into the hour ring.
 */
#include "console/traffic_history.h"

#include <algorithm>

namespace chati::service {
namespace {

constexpr auto relaxed = std::memory_order_relaxed;

// The bound below which a share of the counted durations lies: the bucket's upper bound.
double quantile(const std::array<std::uint64_t, traffic_history::bounds.size() + 1>& buckets,
                std::uint64_t total, double share) {
  // With nothing timed, both quantiles report 0.
  if (total == 0) return 0;
  // Rounds to the nearest count. With total 10, a share of 0.99 wants 10 and a share of 0.5 wants
  // 5. The max with 1 below makes even a tiny share land on the first non-empty bucket.
  const auto wanted = static_cast<std::uint64_t>(share * static_cast<double>(total) + 0.5);
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    seen += buckets[i];
    if (seen >= std::max<std::uint64_t>(wanted, 1)) {
      // The overflow bucket past the last bound is reported as twice that bound.
      return i < traffic_history::bounds.size() ? traffic_history::bounds[i]
                                                : traffic_history::bounds.back() * 2;
    }
  }
  return traffic_history::bounds.back() * 2;
}

}  // namespace

// Returns the slot when it already holds `start`, and null when it holds a later period, so a late
// count is dropped. Otherwise the slot is claimed for `start`, and only the thread whose exchange
// succeeds zeroes its counters.
traffic_history::slot* traffic_history::current(slot& s, std::int64_t start) {
  std::int64_t seen = s.start.load(relaxed);
  if (seen == start) return &s;
  if (seen > start) return nullptr;
  if (s.start.compare_exchange_strong(seen, start)) {
    s.queries.store(0, relaxed);
    s.answered.store(0, relaxed);
    for (auto& d : s.durations) d.store(0, relaxed);
  }
  return &s;
}

void traffic_history::count_query(bool answered, std::int64_t now_seconds) {
  // At now = 3725, the minute is 62 with start 3720, and the hour is 1 with start 3600.
  const std::int64_t minute = now_seconds / 60, hour = now_seconds / 3600;
  for (slot* s : {current(by_minute_[static_cast<std::size_t>(minute) % minutes], minute * 60),
                  current(by_hour_[static_cast<std::size_t>(hour) % hours], hour * 3600)}) {
    if (!s) continue;
    s->queries.fetch_add(1, relaxed);
    if (answered) s->answered.fetch_add(1, relaxed);
  }
}

void traffic_history::count_duration(std::chrono::nanoseconds took, std::int64_t now_seconds) {
  const double seconds = std::chrono::duration<double>(took).count();
  // lower_bound picks the first bound ≥ the duration, so a duration equal to a bound counts in
  // that bound's bucket. Anything past the last bound goes to index bounds.size(), the overflow
  // bucket.
  const auto bucket = static_cast<std::size_t>(
      std::lower_bound(bounds.begin(), bounds.end(), seconds) - bounds.begin());
  const std::int64_t minute = now_seconds / 60, hour = now_seconds / 3600;
  for (slot* s : {current(by_minute_[static_cast<std::size_t>(minute) % minutes], minute * 60),
                  current(by_hour_[static_cast<std::size_t>(hour) % hours], hour * 3600)}) {
    if (s) s->durations[bucket].fetch_add(1, relaxed);
  }
}

std::vector<traffic_point> traffic_history::read(const slot* slots, std::size_t count,
                                                 std::int64_t period, std::int64_t now_seconds) {
  std::vector<traffic_point> out;
  const std::int64_t current = now_seconds / period;
  // Yields exactly `count` points, oldest first, ending with the current period. A slot holding
  // some other period gives a point that has its start set and zero counts.
  for (std::int64_t p = current - static_cast<std::int64_t>(count) + 1; p <= current; ++p) {
    traffic_point point;
    point.start = p * period;
    const slot& s = slots[static_cast<std::size_t>(p) % count];
    if (s.start.load(relaxed) == point.start) {
      point.queries = s.queries.load(relaxed);
      point.answered = s.answered.load(relaxed);
      std::array<std::uint64_t, bounds.size() + 1> buckets{};
      for (std::size_t i = 0; i < buckets.size(); ++i) buckets[i] = s.durations[i].load(relaxed);
      std::uint64_t timed = 0;
      for (const std::uint64_t n : buckets) timed += n;
      point.p50_seconds = quantile(buckets, timed, 0.5);
      point.p99_seconds = quantile(buckets, timed, 0.99);
    }
    out.push_back(point);
  }
  return out;
}

std::vector<traffic_point> traffic_history::by_minute(std::int64_t now_seconds) const {
  return read(by_minute_.data(), minutes, 60, now_seconds);
}

std::vector<traffic_point> traffic_history::by_hour(std::int64_t now_seconds) const {
  return read(by_hour_.data(), hours, 3600, now_seconds);
}

std::vector<traffic_hour> traffic_history::counted_hours(std::int64_t now_seconds) const {
  std::vector<traffic_hour> out;
  const std::int64_t now_hour = now_seconds / 3600;
  for (std::int64_t h = now_hour - static_cast<std::int64_t>(hours) + 1; h <= now_hour; ++h) {
    const slot& s = by_hour_[static_cast<std::size_t>(h) % hours];
    // Skips slots that belong to another period, and hours with no queries.
    if (s.start.load(relaxed) != h * 3600 || s.queries.load(relaxed) == 0) continue;
    traffic_hour hour{h * 3600, s.queries.load(relaxed), s.answered.load(relaxed), {}};
    for (const auto& d : s.durations) hour.durations.push_back(d.load(relaxed));
    out.push_back(std::move(hour));
  }
  return out;
}

void traffic_history::add_hours(const std::vector<traffic_hour>& kept, std::int64_t now_seconds) {
  const std::int64_t now_hour = now_seconds / 3600;
  for (const traffic_hour& h : kept) {
    const std::int64_t hour = h.start / 3600;
    // Only hour-aligned records that lie within the ring's window and not in the future are taken.
    // The counts are added to what the slot already has, so merging the same records twice doubles
    // them.
    if (h.start % 3600 != 0 || hour > now_hour ||
        hour <= now_hour - static_cast<std::int64_t>(hours))
      continue;
    slot* s = current(by_hour_[static_cast<std::size_t>(hour) % hours], h.start);
    if (!s) continue;
    s->queries.fetch_add(h.queries, relaxed);
    s->answered.fetch_add(h.answered, relaxed);
    // Kept with as many buckets as today's: more (a later version's) count in the last.
    for (std::size_t i = 0; i < h.durations.size(); ++i)
      s->durations[std::min(i, s->durations.size() - 1)].fetch_add(h.durations[i], relaxed);
  }
}

}  // namespace chati::service
