#include "search/gram_table.h"

#include <stdexcept>

namespace chati::service {
namespace {

std::size_t hash(std::uint64_t k) {
  k ^= k >> 33;
  k *= 0xFF51AFD7ED558CCDull;
  k ^= k >> 33;
  return static_cast<std::size_t>(k);
}

// Where key `k` is in `slots`, or the empty slot where it would go.
std::size_t find_in(std::span<const gram_table::slot> slots, std::uint64_t k) {
  const std::size_t mask = slots.size() - 1;
  std::size_t i = hash(k) & mask;
  while (slots[i].key != k && slots[i].key != gram_table::empty) i = (i + 1) & mask;
  return i;
}

struct built_arrays {
  std::vector<gram_table::slot> slots;
  std::vector<std::uint32_t> ids;
};

}  // namespace

gram_table::gram_table() {
  static const auto none = std::make_shared<const std::vector<slot>>(1, slot{empty, 0, 0});
  slots_ = *none;
  owner_ = none;
}

gram_table::gram_table(std::span<const slot> slots, std::span<const std::uint32_t> ids,
                       std::shared_ptr<const void> owner)
    : slots_(slots), ids_(ids), owner_(std::move(owner)) {}

void gram_table::build(
    std::uint32_t questions,
    const std::function<void(std::uint32_t, std::vector<std::uint64_t>&)>& grams_of,
    std::uint32_t longest_list) {
  auto built = std::make_shared<built_arrays>();
  std::vector<slot>& slots = built->slots;
  slots.assign(1024, slot{empty, 0, 0});
  auto grow = [&slots] {
    std::vector<slot> old(slots.size() * 2, slot{empty, 0, 0});
    old.swap(slots);
    for (const slot& s : old) {
      if (s.key != empty) slots[find_in(slots, s.key)] = s;
    }
  };
  auto prefetch_slot = [&slots](std::uint64_t k) {
    __builtin_prefetch(&slots[hash(k) & (slots.size() - 1)]);
  };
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
    for (std::uint64_t k : keys) prefetch_slot(k);
    for (std::uint64_t k : keys) {
      std::size_t i = find_in(slots, k);
      if (slots[i].key == empty) {
        if ((count.size() + 1) * 4 > slots.size() * 3) {
          grow();
          i = find_in(slots, k);
        }
        slots[i].key = k;
        slots[i].begin = static_cast<std::uint32_t>(count.size());
        count.push_back(0);
      }
      ++count[slots[i].begin];
    }
    total += keys.size();
  }
  if (longest_list < UINT32_MAX) {
    // The grams left out go, and the others are placed again without them.
    std::vector<slot> kept;
    std::size_t left = 0;
    for (const slot& s : slots) left += s.key != empty && count[s.begin] <= longest_list;
    std::size_t size = 1024;
    while (left * 4 > size * 3) size *= 2;
    kept.assign(size, slot{empty, 0, 0});
    total = 0;
    for (const slot& s : slots) {
      if (s.key == empty || count[s.begin] > longest_list) continue;
      kept[find_in(kept, s.key)] = s;
      total += count[s.begin];
    }
    slots.swap(kept);
  }
  if (total > UINT32_MAX) throw std::runtime_error("question bank too large to index");
  std::uint32_t next = 0;
  for (slot& s : slots) {
    if (s.key == empty) continue;
    s.count = count[s.begin];
    count[s.begin] = next;
    next += s.count;
  }
  std::vector<std::uint32_t>& ids = built->ids;
  ids.resize(total);
  for (std::uint32_t id = 0; id < questions; ++id) {
    keys.clear();
    grams_of(id, keys);
    for (std::uint64_t k : keys) prefetch_slot(k);
    for (std::uint64_t k : keys) {
      const slot& s = slots[find_in(slots, k)];
      if (s.key != empty) ids[count[s.begin]++] = id;
    }
  }
  // Each gram's cursor now stands at the end of its list.
  for (slot& s : slots) {
    if (s.key != empty) s.begin = count[s.begin] - s.count;
  }
  slots_ = slots;
  ids_ = ids;
  owner_ = std::move(built);
}

std::span<const std::uint32_t> gram_table::postings(std::uint64_t k) const {
  const slot& s = slots_[find_in(slots_, k)];
  if (s.key == empty) return {};
  return {ids_.data() + s.begin, s.count};
}

void gram_table::prefetch(std::uint64_t k) const {
  __builtin_prefetch(&slots_[hash(k) & (slots_.size() - 1)]);
}

}  // namespace chati::service
