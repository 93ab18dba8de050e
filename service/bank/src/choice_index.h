#pragma once

#include <memory>

#include "bank/lookup.h"

namespace chati::service {

// Lookups of choice questions pasted with their options, over an index of stems: the options are
// set apart and the stem is looked up; candidates alike on the stem are ranked by how well their
// stored options agree with the pasted ones, a question whose stored options disagree is not
// confident, and each match says which pasted options hold its answer. Queries without options
// go to the stem index unchanged.
class choice_index final : public question_index {
 public:
  explicit choice_index(std::unique_ptr<question_index> stems) : stems_(std::move(stems)) {}

  lookup_result lookup(std::string_view utf8_query, std::size_t limit) const override;
  std::size_t size() const override { return stems_->size(); }
  std::uint64_t generation() const override { return stems_->generation(); }

 private:
  std::unique_ptr<question_index> stems_;
};

}  // namespace chati::service
