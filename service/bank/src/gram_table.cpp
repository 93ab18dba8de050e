#include "gram_table.h"

#include <stdexcept>

namespace chati::service {
namespace {

std::size_t hash(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xFF51AFD7ED558CCDull;
  k ^= k >> 33;
  return static_cast<std::size_t>(k);
}

}  // namespace

std::size_t gram_table::find(std::uint64_t k) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash(k) & mask;
  while (slots_[i].key != k && slots_[i].key != empty) i = (i + 1) & mask;
  return i;
}

void gram_table::grow() {
  std::vector<slot> old(slots_.size() * 2);
  old.swap(slots_);
  for (const slot& s : old) {
    if (s.key != empty) slots_[find(s.key)] = s;
  }
}

void gram_table::build(std::uint32_t questions,
                       const std::function<void(std::uint32_t, std::vector<std::uint64_t>&)>& grams_of) {
  // Pass one numbers the grams and counts their postings; pass two finds each gram again and
  // places the ids. Finding twice costs a little time where keeping every posting's gram number
  // between the passes would cost as much memory as the lists themselves, in an index built while
  // another one answers. The slots of a question's grams are asked for together, so that their
  // cache misses overlap.
  std::vector<std::uint32_t> count;  // by gram number, then where its next id goes
  std::vector<std::uint64_t> keys;
  std::size_t total = 0;
  for (std::uint32_t id = 0; id < questions; ++id) {
    keys.clear();
    grams_of(id, keys);
    for (std::uint64_t k : keys) prefetch(k);
    for (std::uint64_t k : keys) {
      std::size_t i = find(k);
      if (slots_[i].key == empty) {
        if ((count.size() + 1) * 4 > slots_.size() * 3) {
          grow();
          i = find(k);
        }
        slots_[i].key = k;
        slots_[i].begin = static_cast<std::uint32_t>(count.size());
        count.push_back(0);
      }
      ++count[slots_[i].begin];
    }
    total += keys.size();
  }
  if (total > UINT32_MAX) throw std::runtime_error("question bank too large to index");
  std::uint32_t next = 0;
  for (std::uint32_t& c : count) {
    const std::uint32_t n = c;
    c = next;
    next += n;
  }
  ids_.resize(total);
  for (std::uint32_t id = 0; id < questions; ++id) {
    keys.clear();
    grams_of(id, keys);
    for (std::uint64_t k : keys) prefetch(k);
    for (std::uint64_t k : keys) ids_[count[slots_[find(k)].begin]++] = id;
  }
  // Each gram's cursor now stands at the end of its list.
  for (slot& s : slots_) {
    if (s.key == empty) continue;
    const std::uint32_t end = count[s.begin];
    s.count = end - (s.begin == 0 ? 0 : count[s.begin - 1]);
    s.begin = end - s.count;
  }
}

std::span<const std::uint32_t> gram_table::postings(std::uint64_t k) const {
  const slot& s = slots_[find(k)];
  if (s.key == empty) return {};
  return {ids_.data() + s.begin, s.count};
}

void gram_table::prefetch(std::uint64_t k) const {
  __builtin_prefetch(&slots_[hash(k) & (slots_.size() - 1)]);
}

}  // namespace chati::service
