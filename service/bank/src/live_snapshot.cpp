#include "live_snapshot.h"

#include <algorithm>

namespace chati::service {
namespace {

// Matches the main index is asked for beyond the limit while some of its entries are hidden, so
// that hidden ones among the best still leave enough. More hidden ones among the best matches of
// one query than this is unlikely; they then cost the query a match, not a wrong answer.
constexpr std::size_t hidden_margin = 16;

ngram_index index_of_present(const std::unordered_map<std::int64_t, changed_question>& changed) {
  ngram_index::builder builder;
  for (const auto& [id, c] : changed) {
    if (c.row) builder.add(*c.row, c.norm, id);
  }
  return std::move(builder).build();
}

}  // namespace

live_snapshot::live_snapshot(std::shared_ptr<const ngram_index> main,
                             std::shared_ptr<const std::vector<std::int64_t>> main_ids,
                             const std::unordered_map<std::int64_t, changed_question>& changed,
                             std::int64_t position, std::uint64_t generation)
    : main_(std::move(main)),
      main_ids_(std::move(main_ids)),
      recent_(index_of_present(changed)),
      position_(position),
      generation_(generation) {
  hidden_.reserve(changed.size());
  for (const auto& [id, c] : changed) {
    hidden_.insert(id);
    if (std::binary_search(main_ids_->begin(), main_ids_->end(), id)) ++hidden_in_main_;
  }
}

lookup_result live_snapshot::lookup(std::string_view utf8_query, std::size_t limit) const {
  if (hidden_.empty()) return main_->lookup(utf8_query, limit);
  lookup_result result = main_->lookup(utf8_query, limit + std::min(hidden_in_main_, hidden_margin));
  std::erase_if(result.matches, [this](const match& m) { return hidden_.contains(m.id); });
  lookup_result recent = recent_.lookup(utf8_query, limit);
  for (match& m : recent.matches) result.matches.push_back(std::move(m));
  std::stable_sort(result.matches.begin(), result.matches.end(),
                   [](const match& a, const match& b) { return a.score > b.score; });
  if (result.matches.size() > limit) result.matches.resize(limit);
  return result;
}

}  // namespace chati::service
