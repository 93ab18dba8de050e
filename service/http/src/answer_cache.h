#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "answer_around_echo.h"
#include "http/http_answer.h"
#include "lookup_outcome.h"

namespace chati::service {

// A rendered answer as the cache keeps it.
struct cached_answer {
  std::string_view content_type;  // a name the program holds, never a copy
  answer_around_echo parts;
  std::string understood;  // what the index searched for, echoed beside the question
  bool echoes_query = true;
  // What the lookup came to, so that an answer from the cache is counted like a fresh one.
  lookup_outcome outcome = lookup_outcome::nothing_found;
  std::string nearest = {};  // without a confident match: the closest question, and its score
  double nearest_score = 0;
};

// The key an answer is kept under: its format and the question as the index compares it, so that
// the same question asked in other words (spacing, numbering, full-width forms) finds it.
std::string answer_cache_key(answer_format format, std::string_view question);

// Rendered answers of repeated questions, bounded in bytes and shared by every thread. Entries
// are spread over shards by key, each with its own lock and least-recently-used order, so
// threads seldom wait for one another. Answers of an earlier generation of the index are never
// served: the first use with a new generation empties a shard.
//
// Most questions are asked once. An answer is worth keeping from the second time its question
// comes: the cache remembers a few bytes of each question it was not asked to keep, so that
// keeping (and evicting an answer that was in use for it) is paid for repeated questions only.
class answer_cache {
 public:
  explicit answer_cache(std::size_t capacity_bytes);

  bool enabled() const { return shard_capacity_ > 0; }
  std::shared_ptr<const cached_answer> find(std::uint64_t generation, std::string_view key);
  // Whether the question under `key` came lately without being kept: its answer is then worth
  // keeping. Remembers that it came. Lock-free: two threads may both see a question first.
  bool asked_before(std::string_view key);
  void keep(std::uint64_t generation, std::string key, std::shared_ptr<const cached_answer> answer);
  // The bytes held, as counted against the capacity.
  std::size_t bytes() const;

 private:
  struct entry {
    std::string key;
    std::shared_ptr<const cached_answer> answer;
    std::size_t bytes;
  };
  struct shard {
    mutable std::mutex mutex;
    std::list<entry> recent_first;
    std::unordered_map<std::string_view, std::list<entry>::iterator> by_key;
    std::size_t bytes = 0;
    std::uint64_t generation = 0;
  };
  static constexpr std::size_t shard_count = 16;

  // What an entry takes from the heap: its texts, its nodes and its share of the bookkeeping.
  static std::size_t cost_of(const std::string& key, const cached_answer& answer);
  shard& shard_of(std::string_view key);
  static void empty_if_outdated(shard& s, std::uint64_t generation);

  std::size_t shard_capacity_;
  std::array<shard, shard_count> shards_;
  // Fingerprints of questions asked and not kept, by their hash; a newer one takes an older one's
  // slot. Its bytes are part of the capacity.
  std::unique_ptr<std::atomic<std::uint32_t>[]> asked_;
  std::size_t asked_mask_ = 0;
};

}  // namespace chati::service
