#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace chati::service {

// Posting lists of question ids per gram (one or two code points packed in a key): an
// open-addressing table from key to where the gram's list is in one id array. Far smaller and
// faster to build than a node-based map when a large bank has millions of distinct grams; a
// lookup reads one slot (key, start and length together) and then the list.
class gram_table {
 public:
  static std::uint64_t key(char32_t a) { return a; }
  static std::uint64_t key(char32_t a, char32_t b) {
    return (static_cast<std::uint64_t>(a) << 32) | b | (std::uint64_t{1} << 63);
  }

  // Builds the lists of questions 0..questions-1; grams_of(id, keys) puts the distinct keys of
  // question `id` in `keys`, and is called twice for each question.
  void build(std::uint32_t questions,
             const std::function<void(std::uint32_t id, std::vector<std::uint64_t>& keys)>& grams_of);

  // Ids in increasing order; empty for an unknown key.
  std::span<const std::uint32_t> postings(std::uint64_t k) const;
  // Starts loading the slot of `k`, so that the postings() of several keys that follow wait for
  // memory once rather than once per key.
  void prefetch(std::uint64_t k) const;

 private:
  static constexpr std::uint64_t empty = ~std::uint64_t{0};
  struct slot {
    std::uint64_t key = empty;
    std::uint32_t begin = 0;  // while building: the gram number
    std::uint32_t count = 0;
  };

  std::size_t find(std::uint64_t k) const;
  void grow();

  std::vector<slot> slots_ = std::vector<slot>(1024);
  std::vector<std::uint32_t> ids_;
};

}  // namespace chati::service
