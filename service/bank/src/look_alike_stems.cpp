#include "look_alike_stems.h"

#include <algorithm>

#include "bank/text.h"
#include "pasted_options.h"

namespace chati::service {
namespace {

std::string key_of(std::string_view stem, std::u32string_view option) {
  std::string key(stem);
  key += '\n';
  key += encode_utf8(option);
  return key;
}

// Stems are told apart on the code points that the index compares, which it keeps of each question.
std::string_view compared_part(std::string_view utf8) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < ngram_index::compared_chars && at < utf8.size(); ++n) {
    at += std::max<std::size_t>(1, decode_utf8_at(utf8, at).length);
  }
  return utf8.substr(0, at);
}

}  // namespace

look_alike_stems look_alike_stems::of(const ngram_index& index, bool keep_every_stem) {
  look_alike_stems table;
  index.for_each([&](const question_view& row, std::u32string_view norm, std::int64_t id) {
    if (!row.options.empty()) table.add(row, encode_utf8(norm), id);
  });
  table.finish(keep_every_stem);
  return table;
}

void look_alike_stems::add(const question_view& row, std::string_view norm_utf8, std::int64_t id) {
  if (row.options.empty() || norm_utf8.empty()) return;
  compared_options options(parse_stored_options(row.options));
  if (options.forms.size() < 2) return;
  match m;
  m.question = row.question;
  m.answer = row.answer;
  m.options = row.options;
  m.type = row.type;
  m.id = id;
  questions_.push_back({std::move(m), std::move(options)});
  stem_of_.emplace_back(norm_utf8);
}

void look_alike_stems::finish(bool keep_every_stem) {
  std::unordered_map<std::string_view, std::uint32_t> per_stem;
  for (const std::string& stem : stem_of_) ++per_stem[stem];
  std::vector<look_alike> kept;
  for (std::size_t i = 0; i < questions_.size(); ++i) {
    if (!keep_every_stem && per_stem[stem_of_[i]] < 2) continue;
    const auto id = static_cast<std::uint32_t>(kept.size());
    for (const std::u32string& form : questions_[i].options.forms) {
      auto& list = by_option_[key_of(stem_of_[i], form)];
      if (list.empty() || list.back() != id) list.push_back(id);
    }
    kept.push_back(std::move(questions_[i]));
  }
  questions_ = std::move(kept);
  questions_.shrink_to_fit();
  stem_of_ = {};
}

std::vector<look_alike> look_alike_stems::sharing(std::string_view norm_utf8,
                                                          const compared_options& pasted) const {
  std::unordered_map<std::uint32_t, std::uint32_t> held;  // question -> pasted options it holds
  for (const std::u32string& form : pasted.forms) {
    const auto found = by_option_.find(key_of(compared_part(norm_utf8), form));
    if (found == by_option_.end()) continue;
    for (std::uint32_t id : found->second) ++held[id];
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranked(held.begin(), held.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (ranked.size() > max_look_alikes) ranked.resize(max_look_alikes);
  std::vector<look_alike> out;
  for (const auto& [id, count] : ranked) out.push_back(questions_[id]);
  return out;
}

}  // namespace chati::service
