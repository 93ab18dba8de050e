#include "answer_cache.h"

#include <algorithm>
#include <functional>

#include "bank/question_index.h"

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

}  // namespace

std::string answer_cache_key(answer_format format, std::string_view question) {
  return (format == answer_format::json ? "j" : "h") + compared_form(question);
}

// The list node holding the entry, the map's node (its key, the list position and the cached
// hash) with its share of the bucket array, the block holding the answer with its counts, and the
// texts.
std::size_t answer_cache::cost_of(const std::string& key, const cached_answer& answer) {
  constexpr std::size_t blocks = heap_block(2 * sizeof(void*) + sizeof(entry)) +
                                 heap_block(sizeof(void*) + sizeof(std::string_view) + sizeof(void*) + sizeof(std::size_t)) +
                                 sizeof(void*) + heap_block(2 * sizeof(void*) + sizeof(cached_answer));
  return blocks + heap_of(key) + heap_of(answer.parts.before) + heap_of(answer.parts.after) + heap_of(answer.understood) +
         heap_of(answer.nearest);
}

answer_cache::answer_cache(std::size_t capacity_bytes) : shard_capacity_(capacity_bytes / shard_count) {}

answer_cache::shard& answer_cache::shard_of(std::string_view key) {
  return shards_[std::hash<std::string_view>{}(key) % shard_count];
}

void answer_cache::empty_if_outdated(shard& s, std::uint64_t generation) {
  if (s.generation == generation) return;
  s.by_key.clear();
  s.recent_first.clear();
  s.bytes = 0;
  s.generation = generation;
}

std::shared_ptr<const cached_answer> answer_cache::find(std::uint64_t generation, std::string_view key) {
  if (!enabled()) return nullptr;
  shard& s = shard_of(key);
  std::lock_guard lock(s.mutex);
  empty_if_outdated(s, generation);
  const auto found = s.by_key.find(key);
  if (found == s.by_key.end()) return nullptr;
  s.recent_first.splice(s.recent_first.begin(), s.recent_first, found->second);
  return found->second->answer;
}

void answer_cache::keep(std::uint64_t generation, std::string key, std::shared_ptr<const cached_answer> answer) {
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
  std::size_t total = 0;
  for (const shard& s : shards_) {
    std::lock_guard lock(s.mutex);
    total += s.bytes;
  }
  return total;
}

}  // namespace chati::service
