#include "live_snapshot.h"

#include <algorithm>

#include "search/choice_index.h"

namespace chati::service {
namespace {

// Matches the main index is asked for beyond the limit while some of its entries are hidden, so
// that hidden ones among the best still leave enough. More hidden ones among the best matches of
// one query than this is unlikely; they then cost the query a match, not a wrong answer.
constexpr std::size_t hidden_margin = 16;

// Scored with the main index's character weights, so that its scores and the main index's compare,
// unless the main index is the smaller (a bank filled while served), whose weights tell less.
ngram_index index_of_present(const std::unordered_map<std::int64_t, changed_question>& changed,
                             const ngram_index& main) {
  ngram_index::builder builder;
  if (main.size() >= changed.size()) builder.weigh_like(main);
  std::string stem_norm;
  for (const auto& [id, c] : changed) {
    if (!c.row) continue;
    const question_view row{c.row->question, c.row->answer, c.row->options, c.row->type};
    builder.add(row, indexed_norm(row, c.norm, stem_norm), id);
  }
  return std::move(builder).build();
}

}  // namespace

live_snapshot::live_snapshot(std::shared_ptr<const ngram_index> main,
                             std::shared_ptr<const sorted_ids> main_ids,
                             std::shared_ptr<const look_alike_stems> main_alikes,
                             const std::unordered_map<std::int64_t, changed_question>& changed,
                             std::int64_t position, std::uint64_t generation)
    : main_(std::move(main)),
      main_ids_(std::move(main_ids)),
      main_alikes_(std::move(main_alikes)),
      recent_(index_of_present(changed, *main_)),
      recent_alikes_(look_alike_stems::of(recent_, true)),
      position_(position),
      generation_(generation) {
  hidden_.reserve(changed.size());
  for (const auto& [id, c] : changed) {
    hidden_.insert(id);
    if (std::binary_search(main_ids_->ids.begin(), main_ids_->ids.end(), id)) ++hidden_in_main_;
  }
}

ngram_index live_snapshot::merged() const {
  ngram_index::builder builder;
  builder.reserve(size());
  builder.add_from(*main_, [this](std::int64_t id) { return !hidden_.contains(id); });
  builder.add_from(recent_, [](std::int64_t) { return true; });
  return std::move(builder).build();
}

lookup_result live_snapshot::lookup(std::string_view utf8_query, std::size_t limit) const {
  if (hidden_.empty()) return main_->lookup(utf8_query, limit);
  lookup_result result =
      main_->lookup(utf8_query, limit + std::min(hidden_in_main_, hidden_margin));
  std::erase_if(result.matches, [this](const match& m) { return hidden_.contains(m.id); });
  lookup_result recent = recent_.lookup(utf8_query, limit);
  for (match& m : recent.matches) result.matches.push_back(std::move(m));
  std::stable_sort(result.matches.begin(), result.matches.end(), ranks_before);
  if (result.matches.size() > limit) result.matches.resize(limit);
  return result;
}

std::vector<look_alike> live_snapshot::sharing(std::string_view norm_utf8,
                                               const compared_options& pasted) const {
  std::vector<look_alike> out = main_alikes_->sharing(norm_utf8, pasted);
  std::erase_if(out, [this](const look_alike& a) { return hidden_.contains(a.question.id); });
  for (look_alike& a : recent_alikes_.sharing(norm_utf8, pasted)) {
    if (out.size() == look_alike_source::max_look_alikes) break;
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace chati::service
