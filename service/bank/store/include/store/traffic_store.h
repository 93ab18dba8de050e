#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/bank_location.h"

namespace chati::service {

// The hours a server keeps: the current one and those of the 7 days before it.
inline constexpr std::int64_t traffic_hours_kept = 7 * 24;

// One hour of one server's students' queries, as its console plots them: how many, how many were
// answered, and how many took how long in the buckets of the server's duration histogram (so
// that p50 and p99 can be worked out again).
struct traffic_hour {
  std::int64_t start = 0;  // Unix seconds, a whole hour
  std::uint64_t queries = 0;
  std::uint64_t answered = 0;
  std::vector<std::uint64_t> durations;  // a count per bucket, shortest first
};

// The servers' hours kept in the bank (a SQLite bank's own file, or the PostgreSQL primary), one
// row per server and hour, so that a restart does not blank the console's week. Servers sharing a
// bank each keep their own rows, under their own name.
class traffic_store {
 public:
  virtual ~traffic_store() = default;
  // In one transaction: writes these hours of `server` (each replacing what was kept for it) and
  // drops the hours of every server that started before `keep_since`.
  virtual void save(std::string_view server, const std::vector<traffic_hour>& hours,
                    std::int64_t keep_since) = 0;
  // `server`'s hours that started at `since` or later, oldest first.
  virtual std::vector<traffic_hour> hours(std::string_view server, std::int64_t since) = 0;
};

// On a database, the primary: the store is written to. Creates its table when the bank has none
// (a bank of an older layout), never a bank file. Throws bank_unavailable when the database cannot
// be reached, std::runtime_error with a message fit for the user otherwise.
std::unique_ptr<traffic_store> open_traffic_store(const bank_location& bank);

// The bucket counts as the bank keeps them (numbers separated by spaces) and back; a text that is
// not such a list reads as no counts.
std::string durations_text(const std::vector<std::uint64_t>& durations);
std::vector<std::uint64_t> durations_of(std::string_view text);

}  // namespace chati::service
