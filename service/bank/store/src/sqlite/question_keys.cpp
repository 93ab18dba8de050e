#include "sqlite/question_keys.h"

#include <functional>
#include <stdexcept>

namespace chati::service {

std::uint64_t question_keys::hash(std::string_view norm, std::string_view answer) {
  const std::uint64_t h = std::hash<std::string_view>{}(norm);
  // Mixed so that the answer changes every bit, not only the low ones the slots are chosen by.
  return (h ^
          (std::hash<std::string_view>{}(answer) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2))) *
         0xff51afd7ed558ccdULL;
}

void question_keys::insert(std::uint64_t hash, std::int64_t id) {
  if (id == no_id) throw std::logic_error("a question id that marks empty slots");
  if (4 * (used_ + 1) > 3 * slots_.size()) grow();
  std::size_t i = hash & mask_;
  while (slots_[i].id != no_id) i = (i + 1) & mask_;
  slots_[i] = {hash, id};
  ++used_;
}

// At most three quarters full: a probe still ends within a cache line or two (four slots a line),
// and ten million questions take 256 MiB instead of 512.
void question_keys::grow() {
  std::vector<slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : 2 * old.size(), slot{});
  mask_ = slots_.size() - 1;
  for (const slot& s : old) {
    if (s.id == no_id) continue;
    std::size_t i = s.hash & mask_;
    while (slots_[i].id != no_id) i = (i + 1) & mask_;
    slots_[i] = s;
  }
}

}  // namespace chati::service
