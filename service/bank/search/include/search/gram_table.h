#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace chati::service {

// Posting lists of question ids per gram (one or two code points packed in a key): an
// open-addressing table from key to where the gram's list is in one id array. Far smaller and
// faster to build than a node-based map when a large bank has millions of distinct grams; a
// lookup reads one slot (key, start and length together) and then the list. Copies share the
// arrays, which are on the heap or in a mapped index file.
class gram_table {
 public:
  struct slot {
    std::uint64_t key;
    std::uint32_t begin;  // while building: the gram number
    std::uint32_t count;
  };
  static constexpr std::uint64_t empty = ~std::uint64_t{0};

  gram_table();
  // A table over arrays kept by `owner`: slots (a power of two of them) and the ids they point
  // into.
  gram_table(std::span<const slot> slots, std::span<const std::uint32_t> ids,
             std::shared_ptr<const void> owner);

  static std::uint64_t key(char32_t a) { return a; }
  static std::uint64_t key(char32_t a, char32_t b) {
    return (static_cast<std::uint64_t>(a) << 32) | b | (std::uint64_t{1} << 63);
  }
  // Two bigram keys, hashed into one key with bit 62 set and bit 63 clear, which no bigram or
  // single character has. The same in every build, as index files need. Two pairs that share a
  // key share a list: a question found through it that does not hold the pair is only one more
  // candidate.
  static std::uint64_t pair_key(std::uint64_t first, std::uint64_t second) {
    std::uint64_t k = first * 0x9E3779B97F4A7C15ull ^ (second + 0x632BE59BD9B4E019ull);
    k ^= k >> 31;
    k *= 0xBF58476D1CE4E5B9ull;
    k ^= k >> 29;
    return (k & ~(std::uint64_t{3} << 62)) | (std::uint64_t{1} << 62);
  }

  // Builds the lists of questions 0..questions-1; grams_of(id, keys) puts the distinct keys of
  // question `id` in `keys`, and is called twice for each question. A gram more than
  // `longest_list` questions hold is left out, as if none held it.
  void build(
      std::uint32_t questions,
      const std::function<void(std::uint32_t id, std::vector<std::uint64_t>& keys)>& grams_of,
      std::uint32_t longest_list = UINT32_MAX);

  // Ids in increasing order; empty for an unknown key.
  std::span<const std::uint32_t> postings(std::uint64_t k) const;
  // Starts loading the slot of `k`, so that the postings() of several keys that follow wait for
  // memory once rather than once per key.
  void prefetch(std::uint64_t k) const;

  std::span<const slot> slots() const { return slots_; }
  std::span<const std::uint32_t> ids() const { return ids_; }

 private:
  std::span<const slot> slots_;
  std::span<const std::uint32_t> ids_;
  std::shared_ptr<const void> owner_;
};

}  // namespace chati::service
