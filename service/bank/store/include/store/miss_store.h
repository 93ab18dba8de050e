#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/bank_location.h"

namespace chati::service {

// A question the bank could not answer, counted under its normalised form. No client address or
// anything else about who asked is kept.
struct miss_entry {
  std::string key;      // the question normalised, as lookups compare it (UTF-8)
  std::string example;  // one way it was asked, as typed
  std::int64_t count = 0;
  std::int64_t first_seen = 0;  // seconds since the Unix epoch, UTC
  std::int64_t last_seen = 0;
  std::string nearest;       // the closest question in the bank, "" when none came near
  double nearest_score = 0;  // its similarity, in [0, 1]
};

// What a bank keeps of the unanswered questions, whatever students send: past either bound the
// least asked (and of those the oldest) are dropped, down to nine tenths of it.
struct miss_bounds {
  std::size_t rows = 100000;
  // What they take in the bank: for a SQLite bank, the pages of the table and its indexes in the
  // file; for PostgreSQL, the size of their rows.
  std::uint64_t bytes = std::uint64_t{64} << 20;
};

// The unanswered questions kept in a bank: a SQLite bank's own file, or the PostgreSQL primary
// (which every replica writes to, so that their counts add up).
class miss_store {
 public:
  virtual ~miss_store() = default;
  // Adds a batch in one transaction: counts add up, the first and last sighting widen, the
  // example and nearest question already kept stay.
  virtual void add(const std::vector<miss_entry>& batch) = 0;
  // The most asked, most asked first, past the first `skip` (a page further on); only those seen
  // since `since` (Unix seconds) when given.
  virtual std::vector<miss_entry> top(std::size_t limit, std::optional<std::int64_t> since,
                                      std::size_t skip = 0) = 0;
  // Entries in the order of their keys, after `key`: a way through them all a page at a time.
  virtual std::vector<miss_entry> after(std::string_view key, std::size_t limit) = 0;
  // Drops the entries of these keys; returns how many there were.
  virtual std::size_t forget(const std::vector<std::string>& keys) = 0;
  // Drops entries until the rest is within `bounds`, the least asked and oldest first; returns
  // how many it dropped.
  virtual std::size_t keep_within(const miss_bounds& bounds) = 0;
};

// On a database, the primary: the store is written to. Creates the bank's tables on first use,
// like an import, but never a bank file. Throws bank_unavailable when the database cannot be
// reached, std::runtime_error with a message fit for the user otherwise.
std::unique_ptr<miss_store> open_miss_store(const bank_location& bank);

}  // namespace chati::service
