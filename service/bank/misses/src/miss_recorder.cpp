#include "misses/miss_recorder.h"

#include <algorithm>

namespace chati::service {
namespace {

// Roughly what an entry costs beyond its texts: the map's node and bucket, the strings' headers.
constexpr std::size_t entry_overhead = 192;
// Texts are kept to this many bytes (cut on a UTF-8 boundary), so that one entry stays small
// whatever was asked: the key, and the example and nearest question with it. In a SQLite bank, a
// key up to this size fits in its index's page (past about 1,000 bytes each entry took a page of
// its own), and a row a quarter of a page.
constexpr std::size_t max_text_bytes = 512;

std::string_view cut(std::string_view text) {
  if (text.size() <= max_text_bytes) return text;
  std::size_t end = max_text_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::size_t bytes_of(const miss_entry& entry) {
  // The key is held twice: by the map and by the entry.
  return entry_overhead + 2 * entry.key.size() + entry.example.size() + entry.nearest.size();
}

miss_recorder::miss_recorder(std::size_t max_bytes) : max_bytes_(max_bytes) {}

void miss_recorder::record(std::string_view key, std::string_view asked, std::string_view nearest,
                           double nearest_score, std::int64_t now) {
  recorded_.fetch_add(1, std::memory_order_relaxed);
  key = cut(key);
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found != entries_.end()) {
    found->second.count += 1;
    found->second.last_seen = std::max(found->second.last_seen, now);
    return;
  }
  merge_locked({std::string(key), std::string(cut(asked)), 1, now, now, std::string(cut(nearest)),
                nearest_score});
}

void miss_recorder::merge_locked(miss_entry entry) {
  const auto found = entries_.find(entry.key);
  if (found != entries_.end()) {
    miss_entry& kept = found->second;
    kept.count += entry.count;
    kept.first_seen = std::min(kept.first_seen, entry.first_seen);
    kept.last_seen = std::max(kept.last_seen, entry.last_seen);
    return;
  }
  const std::size_t size = bytes_of(entry);
  if (size > max_bytes_) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  bytes_ += size;
  std::string key = entry.key;
  entries_.emplace(std::move(key), std::move(entry));
  if (bytes_ > max_bytes_) drop_least_asked_locked();
}

// Drops down to nine tenths of the bound at once, so that a storm of new questions costs one
// pass over the entries for every tenth of the bound, not one for each question.
void miss_recorder::drop_least_asked_locked() {
  std::vector<std::pair<std::int64_t, const std::string*>> by_count;
  by_count.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) by_count.emplace_back(entry.count, &key);
  std::sort(by_count.begin(), by_count.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t target = max_bytes_ - max_bytes_ / 10;
  std::vector<std::string> gone;
  std::size_t freed = 0;
  for (const auto& [count, key] : by_count) {
    if (bytes_ - freed <= target) break;
    freed += bytes_of(entries_.find(*key)->second);
    gone.push_back(*key);
  }
  for (const std::string& key : gone) entries_.erase(key);
  bytes_ -= freed;
  dropped_.fetch_add(gone.size(), std::memory_order_relaxed);
}

std::vector<miss_entry> miss_recorder::take() {
  entry_map taken;
  {
    std::lock_guard lock(mutex_);
    taken.swap(entries_);
    bytes_ = 0;
  }
  std::vector<miss_entry> out;
  out.reserve(taken.size());
  for (auto& [key, entry] : taken) out.push_back(std::move(entry));
  return out;
}

void miss_recorder::put_back(std::vector<miss_entry> batch) {
  std::lock_guard lock(mutex_);
  for (miss_entry& entry : batch) merge_locked(std::move(entry));
}

miss_counts miss_recorder::counts() const {
  miss_counts out;
  out.recorded = recorded_.load(std::memory_order_relaxed);
  out.written = written_.load(std::memory_order_relaxed);
  out.dropped = dropped_.load(std::memory_order_relaxed);
  out.dropped_from_bank = dropped_from_bank_.load(std::memory_order_relaxed);
  std::lock_guard lock(mutex_);
  out.held_bytes = bytes_;
  return out;
}

}  // namespace chati::service
