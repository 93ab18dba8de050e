/*
 * Keeps one server's counters and writes them in the text format monitoring systems scrape:
 * per-route request counts by status and duration histograms, lookup outcomes, answer-cache hits
 * and misses, timeouts, busy refusals and 429s, plus the gauges handed in at scrape time. Each
 * count is a relaxed atomic add on counters made in the constructor; the route table never changes
 * afterwards, so exposition reads it while requests are still being counted. Nothing orders the
 * loads of a scrape, so its totals may be taken a moment apart from one another.
 */
#include "service_metrics.h"

#include <algorithm>

#include "metrics_text.h"

namespace chati::service {
namespace {

// Each counter only has to be exact on its own; no counter is used to order other memory, so
// relaxed order is enough.
constexpr auto relaxed = std::memory_order_relaxed;
constexpr std::string_view query_path = "/tmbx/qutimu.php";

// Calendar seconds since the Unix epoch, the time given to the traffic observer with each query; a
// steady clock would give no calendar time.
std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void duration_histogram::observe(std::chrono::nanoseconds took) {
  const double seconds = std::chrono::duration<double>(took).count();
  // lower_bound finds the first bound not below the duration, so a value equal to a bound falls in
  // that bucket: 0.001 s goes to bucket 1, 0.0012 s to bucket 2 (bound 0.0025). Anything over 2.5
  // s lands in no bucket and shows only in count, the +Inf bucket.
  const auto bucket = std::lower_bound(bounds.begin(), bounds.end(), seconds);
  if (bucket != bounds.end())
    buckets[static_cast<std::size_t>(bucket - bounds.begin())].fetch_add(1, relaxed);
  count.fetch_add(1, relaxed);
  // A negative duration adds zero, not a huge unsigned value.
  nanoseconds.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, took.count())),
                        relaxed);
}

service_metrics::service_metrics(std::vector<std::string> routes, traffic_observer* traffic)
    : traffic_(traffic) {
  // The catch-all is appended last so counters_of can fall back to routes_.back(); each route's
  // counters are allocated on their own because route_counters holds atomics, which cannot be
  // moved when the vector grows.
  routes.emplace_back("other");
  for (std::string& path : routes) {
    routes_.push_back(std::make_unique<route_counters>());
    routes_.back()->path = std::move(path);
  }
}

service_metrics::route_counters& service_metrics::counters_of(std::string_view path) {
  // The scan stops before the catch-all and falls through to it for any path not in the table; a
  // path listed twice counts under its first entry.
  for (std::size_t i = 0; i + 1 < routes_.size(); ++i) {
    if (routes_[i]->path == path) return *routes_[i];
  }
  return *routes_.back();
}

void service_metrics::count_request(std::string_view path, int status,
                                    std::chrono::nanoseconds took) {
  route_counters& route = counters_of(path);
  // Statuses outside 100 to 599 are clamped into the ends: 42 counts as 100 and 700 as 599, while
  // 404 goes to slot 304.
  const int slot = std::clamp(status, lowest_status, highest_status) - lowest_status;
  route.by_status[static_cast<std::size_t>(slot)].fetch_add(1, relaxed);
  route.durations.observe(took);
  // Only requests to the query path reach the traffic observer, each with its duration and the
  // current Unix second.
  if (traffic_ && path == query_path) traffic_->count_duration(took, unix_seconds());
}

void service_metrics::count_lookup(lookup_outcome outcome) {
  lookups_[static_cast<std::size_t>(outcome)].fetch_add(1, relaxed);
  // The observer learns only whether the query found something: answered and letter_given both
  // count as found.
  if (traffic_) traffic_->count_query(outcome != lookup_outcome::nothing_found, unix_seconds());
}

double service_metrics::cache_hit_rate() const {
  const double hits = static_cast<double>(cache_hits_.load(relaxed));
  const double asked = hits + static_cast<double>(cache_misses_.load(relaxed));
  // With nothing asked yet the rate is 0 rather than a division by zero; 3 hits and 1 miss give
  // 0.75.
  return asked > 0 ? hits / asked : 0;
}

void service_metrics::count_cache(bool hit) {
  (hit ? cache_hits_ : cache_misses_).fetch_add(1, relaxed);
}

std::string service_metrics::exposition(const metrics_gauges& gauges) const {
  metrics_text out;
  out.family("chati_http_requests_total", "counter", "Requests answered, by route and status.");
  for (const auto& route : routes_) {
    for (std::size_t i = 0; i < route->by_status.size(); ++i) {
      const std::uint64_t n = route->by_status[i].load(relaxed);
      // Statuses never seen are left out, so a route answered only with 200 and 404 gives two
      // samples, not five hundred.
      if (n == 0) continue;
      const std::string status = std::to_string(static_cast<int>(i) + lowest_status);
      out.sample("chati_http_requests_total", {{"route", route->path}, {"status", status}}, n);
    }
  }

  out.family("chati_http_request_duration_seconds", "histogram",
             "Time from a request's header to its answer being sent, by route.");
  for (const auto& route : routes_) {
    const duration_histogram& h = route->durations;
    const std::uint64_t count = h.count.load(relaxed);
    // A route never requested emits no histogram at all.
    if (count == 0) continue;
    // Buckets are stored apart but the format wants running totals: buckets holding 2, 3 and 0
    // come out as 2, 5 and 5.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < h.bounds.size(); ++i) {
      cumulative += h.buckets[i].load(relaxed);
      char bound[32];
      // %g prints each bound in short form: 0.0005 and 2.5 as written, 1 as "1".
      std::snprintf(bound, sizeof bound, "%g", h.bounds[i]);
      out.sample("chati_http_request_duration_seconds_bucket",
                 {{"route", route->path}, {"le", bound}}, cumulative);
    }
    // The +Inf bucket is the total count, which also holds the durations past the last bound that
    // no finite bucket has.
    out.sample("chati_http_request_duration_seconds_bucket",
               {{"route", route->path}, {"le", "+Inf"}}, count);
    out.sample("chati_http_request_duration_seconds_sum", {{"route", route->path}},
               static_cast<double>(h.nanoseconds.load(relaxed)) / 1e9);
    out.sample("chati_http_request_duration_seconds_count", {{"route", route->path}}, count);
  }

  out.family(
      "chati_lookups_total", "counter",
      "Queries answered, by outcome: answered, letter_given (the option to pick), nothing_found.");
  // These names must follow the order of the lookup_outcome values count_lookup uses to index
  // lookups_.
  static constexpr std::string_view outcomes[] = {"answered", "letter_given", "nothing_found"};
  for (std::size_t i = 0; i < lookups_.size(); ++i) {
    out.sample("chati_lookups_total", {{"outcome", outcomes[i]}}, lookups_[i].load(relaxed));
  }

  out.family("chati_cache_hits_total", "counter", "Queries answered from the answer cache.");
  out.sample("chati_cache_hits_total", {}, cache_hits_.load(relaxed));
  out.family("chati_cache_misses_total", "counter", "Queries the answer cache did not hold.");
  out.sample("chati_cache_misses_total", {}, cache_misses_.load(relaxed));
  out.family("chati_cache_bytes", "gauge", "Bytes the answer cache holds.");
  out.sample("chati_cache_bytes", {}, std::uint64_t{gauges.cache_bytes});

  out.family("chati_bank_questions", "gauge", "Questions in the bank the server answers from.");
  out.sample("chati_bank_questions", {}, std::uint64_t{gauges.questions});
  out.family("chati_bank_change_log_position", "gauge",
             "The last change of the bank's change log that answers include.");
  out.sample("chati_bank_change_log_position", {}, static_cast<double>(gauges.bank.position));
  out.family("chati_bank_live", "gauge",
             "1 while the server follows its bank, 0 while it cannot read it (stale).");
  // Any bank state other than "live" is written as 0.
  out.sample("chati_bank_live", {}, std::uint64_t{gauges.bank.state == "live" ? 1u : 0u});

  out.family("chati_open_connections", "gauge", "Client connections open now.");
  out.sample("chati_open_connections", {}, std::uint64_t{gauges.open_connections});
  out.family("chati_http_timeouts_total", "counter",
             "Connections answered 408: a request header too slow to arrive.");
  out.sample("chati_http_timeouts_total", {}, timed_out_.load(relaxed));
  out.family("chati_http_refused_busy_total", "counter",
             "Connections answered 503: too many open at once.");
  out.sample("chati_http_refused_busy_total", {}, refused_busy_.load(relaxed));

  out.family("chati_http_rate_limited_total", "counter",
             "Requests answered 429, by route: their client address asked more than its share.");
  for (const auto& route : routes_) {
    // The catch-all gets no rate-limit sample; every named route gets one, a route with no 429s
    // showing 0.
    if (route->path == "other") continue;
    out.sample("chati_http_rate_limited_total", {{"route", route->path}},
               route->rate_limited.load(relaxed));
  }

  out.family("chati_misses_recorded_total", "counter",
             "Queries without a confident match counted in memory.");
  out.sample("chati_misses_recorded_total", {}, gauges.misses.recorded);
  out.family("chati_misses_written_total", "counter",
             "Unanswered questions written to the bank (one a question a batch).");
  out.sample("chati_misses_written_total", {}, gauges.misses.written);
  out.family(
      "chati_misses_dropped_total", "counter",
      "Unanswered questions dropped from memory, the least asked first, to keep within the bound.");
  out.sample("chati_misses_dropped_total", {}, gauges.misses.dropped);
  out.family("chati_misses_dropped_from_bank_total", "counter",
             "Unanswered questions the bank dropped, the least asked and oldest first, to keep "
             "within --misses-max-rows and --misses-max-mb.");
  out.sample("chati_misses_dropped_from_bank_total", {}, gauges.misses.dropped_from_bank);
  out.family("chati_misses_held_bytes", "gauge",
             "Memory the unanswered questions not yet written take.");
  out.sample("chati_misses_held_bytes", {}, std::uint64_t{gauges.misses.held_bytes});
  return out.text();
}

}  // namespace chati::service
