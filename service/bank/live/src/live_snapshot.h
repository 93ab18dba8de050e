#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "search/index_file.h"
#include "search/look_alike_stems.h"
#include "search/ngram_index.h"

namespace chati::service {

// A question changed since the main index was built: its content now, or nothing when removed.
struct changed_question {
  std::int64_t position = 0;  // of its last change in the change log
  std::optional<question_row> row;
  std::string norm;
};

// One state of a live index, immutable: the main index, the questions changed since it was built
// in a small index of their own, and the ids whose main entries those changes hide.
class live_snapshot {
 public:
  live_snapshot(std::shared_ptr<const ngram_index> main, std::shared_ptr<const sorted_ids> main_ids,
                std::shared_ptr<const look_alike_stems> main_alikes,
                const std::unordered_map<std::int64_t, changed_question>& changed,
                std::int64_t position, std::uint64_t generation);

  // Lookups of stems, as the choice layer asks for them.
  lookup_result lookup(std::string_view utf8_query, std::size_t limit) const;
  std::vector<look_alike> sharing(std::string_view norm_utf8, const compared_options& pasted) const;
  std::size_t size() const { return main_->size() - hidden_in_main_ + recent_.size(); }
  // One index of this snapshot's questions: the main index with the changes merged in. It shares
  // the texts of both, so that building it costs the memory of the lists alone.
  ngram_index merged() const;
  std::int64_t position() const { return position_; }
  const std::shared_ptr<const ngram_index>& main() const { return main_; }
  std::uint64_t generation() const { return generation_; }

 private:
  std::shared_ptr<const ngram_index> main_;
  std::shared_ptr<const sorted_ids> main_ids_;
  std::shared_ptr<const look_alike_stems> main_alikes_;
  ngram_index recent_;
  look_alike_stems recent_alikes_;
  std::unordered_set<std::int64_t> hidden_;  // every changed id, in the main index or not
  std::size_t hidden_in_main_ = 0;
  std::int64_t position_;
  std::uint64_t generation_;
};

}  // namespace chati::service
