#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bank/lookup.h"
#include "bank_file.h"

namespace chati::service {

// The choice questions that share their normalised stem with others ("下列说法正确的是？" with
// hundreds of different option sets): the stem index finds a few of them, this finds them all, so
// that the pasted options can pick the right one. Built with the index, then read-only.
class look_alike_stems {
 public:
  // Keeps `row` when it has stored options.
  void add(const question_view& row, std::string_view norm_utf8);
  // Drops the stems that only one question has.
  void finish();

  // The questions whose normalised stem is `norm_utf8`, when several share it; scores unset.
  std::span<const match> sharing(std::string_view norm_utf8) const;
  bool empty() const { return by_stem_.empty(); }

 private:
  std::unordered_map<std::string, std::vector<match>> by_stem_;
};

}  // namespace chati::service
