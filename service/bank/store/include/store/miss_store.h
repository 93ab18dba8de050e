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
};

// On a database, the primary: the store is written to. Creates the bank's tables on first use,
// like an import, but never a bank file. Throws bank_unavailable when the database cannot be
// reached, std::runtime_error with a message fit for the user otherwise.
std::unique_ptr<miss_store> open_miss_store(const bank_location& bank);

}  // namespace chati::service
