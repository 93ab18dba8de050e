#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/miss_store.h"

namespace chati::service {

// The recorder's counters, for /metrics.
struct miss_counts {
  std::uint64_t recorded = 0;           // queries counted
  std::uint64_t written = 0;            // entries written to the bank (one a question a batch)
  std::uint64_t dropped = 0;            // entries dropped from memory to keep within the bound
  std::uint64_t dropped_from_bank = 0;  // entries the bank dropped to keep within its bounds
  std::size_t held_bytes = 0;           // what the entries not yet written take
};

// Counts unanswered questions in memory between writes to the bank, so that the request path
// never waits on a write. Memory is bounded: past `max_bytes`, the least-asked entries are
// dropped (and counted) until a tenth of the bound is free again. Safe from any thread.
class miss_recorder {
 public:
  explicit miss_recorder(std::size_t max_bytes);

  // One query that found no confident match: `key` is its normalised form, `asked` the query as
  // typed, `nearest` the closest question (empty when none) and its score. `now` in Unix seconds.
  void record(std::string_view key, std::string_view asked, std::string_view nearest,
              double nearest_score, std::int64_t now);
  // Everything counted since the last take, emptying the memory.
  std::vector<miss_entry> take();
  // Puts back a batch that could not be written, within the bound.
  void put_back(std::vector<miss_entry> batch);
  void count_written(std::size_t entries) {
    written_.fetch_add(entries, std::memory_order_relaxed);
  }
  void count_dropped_from_bank(std::size_t entries) {
    dropped_from_bank_.fetch_add(entries, std::memory_order_relaxed);
  }

  miss_counts counts() const;
  std::size_t max_bytes() const { return max_bytes_; }

 private:
  void merge_locked(miss_entry entry);
  void drop_least_asked_locked();

  const std::size_t max_bytes_;
  mutable std::mutex mutex_;
  // Looked up by string_view, so that counting a question seen before allocates nothing.
  struct key_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };
  using entry_map = std::unordered_map<std::string, miss_entry, key_hash, std::equal_to<>>;

  entry_map entries_;
  std::size_t bytes_ = 0;
  std::atomic<std::uint64_t> recorded_{0}, written_{0}, dropped_{0}, dropped_from_bank_{0};
};

// The bytes an entry is counted for: its texts and what a hash map spends on it.
std::size_t bytes_of(const miss_entry& entry);

}  // namespace chati::service
