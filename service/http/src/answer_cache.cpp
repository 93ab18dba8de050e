#include "answer_cache.h"

#include <functional>

namespace chati::service {
namespace {

// Roughly what an entry costs beyond its texts: list node, map slot, control block.
constexpr std::size_t entry_overhead = 160;

std::size_t bytes_of(std::string_view key, const cached_answer& answer) {
  return entry_overhead + key.size() + answer.content_type.size() + answer.parts.before.size() +
         answer.parts.after.size() + answer.understood.size() + answer.nearest.size();
}

}  // namespace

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
  const std::size_t size = bytes_of(key, *answer);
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
