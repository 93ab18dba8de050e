#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "question/choice.h"
#include "question/question.h"
#include "question/question_index.h"
#include "search/ngram_index.h"

namespace chati::service {

// A choice question of the bank with its stored options ready to compare.
struct look_alike {
  match question;
  compared_options options;
};

// Where the choice layer finds the questions sharing a stem: one table, or the layers of a live
// index.
class look_alike_source {
 public:
  virtual ~look_alike_source() = default;
  // The questions of stem `norm_utf8` that hold at least one of the `pasted` options (compared
  // after normalising), those holding the most first, at most max_look_alikes.
  virtual std::vector<look_alike> sharing(std::string_view norm_utf8,
                                          const compared_options& pasted) const = 0;

  static constexpr std::size_t max_look_alikes = 64;
};

// The choice questions that share their normalised stem with others ("下列说法正确的是？" with
// hundreds of different option sets), found by stem and option: the stem index finds a few of
// them, this finds those holding the pasted options, so that the options can pick the right one.
// Built from an index, whose texts it refers to and keeps; then read-only.
class look_alike_stems final : public look_alike_source {
 public:
  // The pasted option `key` (a hash of stem and option) is held by the kept question `question`.
  struct option_key {
    std::uint64_t key;
    std::uint32_t question;
    std::uint32_t unused = 0;
    auto operator<=>(const option_key&) const = default;
  };
  // What a table is made of, as arrays: what an index file holds and gives back.
  struct parts {
    std::span<const std::uint32_t> questions;  // numbers of questions in the index
    std::span<const option_key> by_option;     // sorted
    std::shared_ptr<const void> owner;         // keeps both
  };

  // The table of the questions of `index`. The stems that only one question has are left out,
  // unless all are kept: a table of recent changes keeps them, since their stem may be shared with
  // questions elsewhere.
  static look_alike_stems of(const ngram_index& index, bool keep_every_stem = false);
  // A table over arrays kept elsewhere (a mapped index file), for `index`.
  look_alike_stems(ngram_index index, parts p) : index_(std::move(index)), parts_(std::move(p)) {}

  std::vector<look_alike> sharing(std::string_view norm_utf8,
                                  const compared_options& pasted) const override;
  bool empty() const { return parts_.questions.empty(); }
  const parts& contents() const { return parts_; }

 private:
  look_alike_stems() = default;

  // The index whose questions the table names by number; it shares the index's arrays.
  ngram_index index_;
  // by_option: (hash of stem and option, kept question) sorted: the questions of a stem that hold
  // an option. A hash, not the texts, keeps the table small; two keys sharing one would only add a
  // candidate whose options are then compared in full.
  parts parts_;
};

}  // namespace chati::service
