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
  // Pass one hashes every posting to its gram number and counts; pass two only places ids.
  std::vector<std::uint32_t> grams;
  std::vector<std::uint32_t> count;  // by gram number
  std::vector<std::size_t> ends(questions);
  std::vector<std::uint64_t> keys;
  for (std::uint32_t id = 0; id < questions; ++id) {
    keys.clear();
    grams_of(id, keys);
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
      const std::uint32_t g = slots_[i].begin;
      grams.push_back(g);
      ++count[g];
    }
    ends[id] = grams.size();
  }
  if (grams.size() > UINT32_MAX) throw std::runtime_error("question bank too large to index");
  std::vector<std::uint32_t> begin(count.size());
  std::uint32_t total = 0;
  for (std::size_t g = 0; g < count.size(); ++g) {
    begin[g] = total;
    total += count[g];
  }
  for (slot& s : slots_) {
    if (s.key == empty) continue;
    s.count = count[s.begin];
    s.begin = begin[s.begin];
  }
  ids_.resize(total);
  std::size_t j = 0;
  for (std::uint32_t id = 0; id < questions; ++id) {
    for (; j < ends[id]; ++j) ids_[begin[grams[j]]++] = id;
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
