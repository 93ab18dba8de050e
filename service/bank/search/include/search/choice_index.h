#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "question/question.h"
#include "question/question_index.h"
#include "search/look_alike_stems.h"

namespace chati::service {

// Lookups of choice questions pasted with their options, over an index of stems: the options are
// set apart and the stem is looked up; candidates alike on the stem (with all the questions
// sharing a confident candidate's stem) are ranked by how well their
// stored options agree with the pasted ones, a question whose stored options disagree is not
// confident, and each match says which pasted options hold its answer. Queries without options
// go to the stem index unchanged.
class choice_index final : public question_index {
 public:
  explicit choice_index(std::unique_ptr<question_index> stems,
                        std::shared_ptr<const look_alike_source> alikes = {})
      : stems_(std::move(stems)), alikes_(std::move(alikes)) {}

  lookup_result lookup(std::string_view utf8_query, std::size_t limit) const override;
  std::size_t size() const override { return stems_->size(); }
  std::uint64_t generation() const override { return stems_->generation(); }

 private:
  void rank_by_options(lookup_result& result, std::size_t limit) const;

  std::unique_ptr<question_index> stems_;
  std::shared_ptr<const look_alike_source> alikes_;  // may be null: no look-alikes
};

// The normalised form a bank question is indexed by: the searched part of its stored form `norm`,
// or that of its stem when the question holds its options inside ("…？A.x B.y"), as pasted
// questions are looked up by theirs.
// `scratch` holds the stem's form when that is returned.
std::string_view indexed_norm(const question_view& row, std::string_view norm,
                              std::string& scratch);

}  // namespace chati::service
