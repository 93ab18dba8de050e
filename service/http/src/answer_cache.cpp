#include "answer_cache.h"

#include <algorithm>
#include <bit>
#include <functional>

#include "question/question_index.h"

namespace chati::service {
namespace {

// What a block of `size` bytes takes from the allocator: glibc's malloc adds an 8-byte header,
// rounds up to 16 bytes and hands out no less than 32.
constexpr std::size_t heap_block(std::size_t size) {
  return std::max<std::size_t>(32, (size + 8 + 15) / 16 * 16);
}

// What a string holds on the heap: nothing while it fits in the object itself.
std::size_t heap_of(const std::string& text) {
  static const std::size_t inline_capacity = std::string().capacity();
  return text.capacity() > inline_capacity ? heap_block(text.capacity() + 1) : 0;
}

// The part of the capacity spent remembering questions not kept: at a few kilobytes an answer,
// the slots outnumber the answers the rest holds by about ten to one.
constexpr std::size_t asked_share = 16;
constexpr std::size_t fewest_asked_slots = 1024;

// How many slots of remembered questions a cache of this size has: a power of two.
std::size_t asked_slots(std::size_t capacity_bytes) {
  if (capacity_bytes == 0) return 0;
  return std::max(fewest_asked_slots,
                  std::bit_floor(capacity_bytes / asked_share / sizeof(std::uint32_t)));
}

}  // namespace

std::string answer_cache_key(answer_format format, std::string_view question) {
  return (format == answer_format::json ? "j" : "h") + query_key(question);
}

// The list node holding the entry, the map's node (its key, the list position and the cached
// hash) with its share of the bucket array, the block holding the answer with its counts, and the
// texts.
std::size_t answer_cache::cost_of(const std::string& key, const cached_answer& answer) {
  constexpr std::size_t blocks =
      heap_block(2 * sizeof(void*) + sizeof(entry)) +
      heap_block(sizeof(void*) + sizeof(std::string_view) + sizeof(void*) + sizeof(std::size_t)) +
      sizeof(void*) + heap_block(2 * sizeof(void*) + sizeof(cached_answer));
  return blocks + heap_of(key) + heap_of(answer.parts.before) + heap_of(answer.parts.after) +
         heap_of(answer.understood) + heap_of(answer.nearest);
}

answer_cache::answer_cache(std::size_t capacity_bytes) {
  const std::size_t slots = asked_slots(capacity_bytes);
  const std::size_t asked_bytes = heap_block(slots * sizeof(std::uint32_t));
  shard_capacity_ = capacity_bytes > asked_bytes ? (capacity_bytes - asked_bytes) / shard_count : 0;
  if (shard_capacity_ == 0) return;
  asked_ = std::make_unique<std::atomic<std::uint32_t>[]>(slots);
  asked_mask_ = slots - 1;
}

answer_cache::shard& answer_cache::shard_of(std::string_view key) {
  return shards_[std::hash<std::string_view>{}(key) % shard_count];
}

bool answer_cache::asked_before(std::string_view key) {
  if (!enabled()) return false;
  const std::uint64_t hash = std::hash<std::string_view>{}(key);
  // The high bits pick the slot: the low ones pick the shard. Never 0, an empty slot.
  const std::uint32_t fingerprint = static_cast<std::uint32_t>(hash) | 1;
  std::atomic<std::uint32_t>& slot = asked_[(hash >> 32) & asked_mask_];
  return slot.exchange(fingerprint, std::memory_order_relaxed) == fingerprint;
}

void answer_cache::empty_if_outdated(shard& s, std::uint64_t generation) {
  if (s.generation == generation) return;
  s.by_key.clear();
  s.recent_first.clear();
  s.bytes = 0;
  s.generation = generation;
}

std::shared_ptr<const cached_answer> answer_cache::find(std::uint64_t generation,
                                                        std::string_view key) {
  if (!enabled()) return nullptr;
  shard& s = shard_of(key);
  std::lock_guard lock(s.mutex);
  empty_if_outdated(s, generation);
  const auto found = s.by_key.find(key);
  if (found == s.by_key.end()) return nullptr;
  s.recent_first.splice(s.recent_first.begin(), s.recent_first, found->second);
  return found->second->answer;
}

void answer_cache::keep(std::uint64_t generation, std::string key,
                        std::shared_ptr<const cached_answer> answer) {
  if (!enabled()) return;
  key.shrink_to_fit();
  const std::size_t size = cost_of(key, *answer);
  if (size > shard_capacity_) return;
  shard& s = shard_of(key);
  std::lock_guard lock(s.mutex);
  empty_if_outdated(s, generation);
  if (s.by_key.contains(key)) return;  // another thread answered it meanwhile
  while (s.bytes + size > shard_capacity_) {
    const entry& oldest = s.recent_first.back();
    s.bytes -= oldest.bytes;
    s.by_key.erase(oldest.key);
    s.recent_first.pop_back();
  }
  s.recent_first.push_front({std::move(key), std::move(answer), size});
  s.by_key.emplace(s.recent_first.front().key, s.recent_first.begin());
  s.bytes += size;
}

std::size_t answer_cache::bytes() const {
  std::size_t total = asked_ ? heap_block((asked_mask_ + 1) * sizeof(std::uint32_t)) : 0;
  for (const shard& s : shards_) {
    std::lock_guard lock(s.mutex);
    total += s.bytes;
  }
  return total;
}

}  // namespace chati::service
