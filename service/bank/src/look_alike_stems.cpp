#include "look_alike_stems.h"

namespace chati::service {

void look_alike_stems::add(const question_view& row, std::string_view norm_utf8) {
  if (row.options.empty() || norm_utf8.empty()) return;
  match m;
  m.question = row.question;
  m.answer = row.answer;
  m.options = row.options;
  m.type = row.type;
  by_stem_[std::string(norm_utf8)].push_back(std::move(m));
}

void look_alike_stems::finish() {
  std::erase_if(by_stem_, [](const auto& entry) { return entry.second.size() < 2; });
  for (auto& [stem, questions] : by_stem_) questions.shrink_to_fit();
}

std::span<const match> look_alike_stems::sharing(std::string_view norm_utf8) const {
  const auto found = by_stem_.find(std::string(norm_utf8));
  if (found == by_stem_.end()) return {};
  return found->second;
}

}  // namespace chati::service
