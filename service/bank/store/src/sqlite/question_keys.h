#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace chati::service {

// The ids of a bank's questions by a hash of their normalised form and answer, in memory: what an
// import asks the (norm, answer) index while that index is being built anew. Different questions
// may share a hash, so a caller compares the question behind each id it is given.
class question_keys {
 public:
  // Marks an empty slot: the one id a question cannot have here (a bank holding it is not
  // imported into this way).
  static constexpr std::int64_t no_id = std::numeric_limits<std::int64_t>::min();

  static std::uint64_t hash(std::string_view norm, std::string_view answer);

  void insert(std::uint64_t hash, std::int64_t id);
  // Calls `f(id)` for each id stored with `hash` until it returns true; returns that id, or no_id.
  template <typename F>
  std::int64_t find(std::uint64_t hash, F&& f) const {
    if (slots_.empty()) return no_id;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const slot& s = slots_[i];
      if (s.id == no_id) return no_id;
      if (s.hash == hash && f(s.id)) return s.id;
    }
  }
  std::size_t size() const { return used_; }

 private:
  struct slot {
    std::uint64_t hash = 0;
    std::int64_t id = no_id;
  };
  void grow();

  std::vector<slot> slots_;
  std::size_t mask_ = 0;
  std::size_t used_ = 0;
};

}  // namespace chati::service
