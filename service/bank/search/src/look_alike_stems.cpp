#include "search/look_alike_stems.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>

#include "question/pasted_options.h"
#include "text/utf8.h"

namespace chati::service {
namespace {

// Stems are told apart on the code points that the index compares, which it keeps of each question.
std::string compared_part(std::string_view utf8) {
  return encode_utf8(ngram_index::compared(decode_utf8(utf8)));
}

std::uint64_t key_of(std::string_view stem, std::u32string_view option) {
  std::string key(stem);
  key += '\n';
  key += encode_utf8(option);
  return std::hash<std::string>{}(key);
}

}  // namespace

namespace {

struct table_arrays {
  std::vector<std::uint32_t> questions;
  std::vector<look_alike_stems::option_key> by_option;
};

// Leaves out the questions whose stem, told by `stems` (one hash a question), only one has: a stem
// shared only with questions whose options came to fewer than two is one question's after all.
void drop_lone_stems(table_arrays& table, const std::vector<std::uint64_t>& stems) {
  std::unordered_map<std::uint64_t, std::uint32_t> per_stem;
  for (std::uint64_t stem : stems) ++per_stem[stem];
  constexpr auto dropped = static_cast<std::uint32_t>(-1);
  std::vector<std::uint32_t> renumbered(table.questions.size(), dropped);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < table.questions.size(); ++i) {
    if (per_stem[stems[i]] < 2) continue;
    renumbered[i] = static_cast<std::uint32_t>(kept);
    table.questions[kept++] = table.questions[i];
  }
  if (kept == table.questions.size()) return;
  table.questions.resize(kept);
  std::erase_if(table.by_option, [&](look_alike_stems::option_key& key) {
    key.question = renumbered[key.question];
    return key.question == dropped;
  });
}

}  // namespace

look_alike_stems look_alike_stems::of(const ngram_index& index, bool keep_every_stem) {
  auto arrays = std::make_shared<table_arrays>();
  const auto stem_of = [](std::u32string_view norm) {
    return std::hash<std::u32string_view>{}(norm);
  };
  const auto questions = static_cast<std::uint32_t>(index.size());
  // Parsing stored options is most of the work, and most stems are one question's: first the
  // stems that more than one question with options has, and only theirs are parsed.
  std::unordered_map<std::uint64_t, std::uint32_t> with_options;
  if (!keep_every_stem) {
    for (std::uint32_t n = 0; n < questions; ++n) {
      if (index.row(n).options.empty()) continue;
      const std::u32string norm = index.norm(n);
      if (!norm.empty()) ++with_options[stem_of(norm)];
    }
  }
  std::vector<std::uint64_t> stems;  // by kept question
  for (std::uint32_t n = 0; n < questions; ++n) {
    const question_view row = index.row(n);
    if (row.options.empty()) continue;
    const std::u32string norm = index.norm(n);
    if (norm.empty()) continue;
    const std::uint64_t stem = stem_of(norm);
    if (!keep_every_stem && with_options.find(stem)->second < 2) continue;
    const compared_options options(parse_stored_options(row.options));
    if (options.forms.size() < 2) continue;
    const auto number = static_cast<std::uint32_t>(arrays->questions.size());
    arrays->questions.push_back(n);
    stems.push_back(stem);
    const std::string stem_utf8 = encode_utf8(norm);
    for (const std::u32string& form : options.forms)
      arrays->by_option.push_back({key_of(stem_utf8, form), number});
  }
  if (!keep_every_stem) drop_lone_stems(*arrays, stems);
  std::sort(arrays->by_option.begin(), arrays->by_option.end());
  arrays->by_option.erase(std::unique(arrays->by_option.begin(), arrays->by_option.end()),
                          arrays->by_option.end());
  arrays->by_option.shrink_to_fit();
  arrays->questions.shrink_to_fit();
  look_alike_stems table;
  table.index_ = index;
  table.parts_ = {arrays->questions, arrays->by_option, arrays};
  return table;
}

std::vector<look_alike> look_alike_stems::sharing(std::string_view norm_utf8,
                                                  const compared_options& pasted) const {
  const std::string stem = compared_part(norm_utf8);
  const std::span<const option_key> by_option = parts_.by_option;
  std::unordered_map<std::uint32_t, std::uint32_t> held;  // question -> pasted options it holds
  for (const std::u32string& form : pasted.forms) {
    const std::uint64_t key = key_of(stem, form);
    auto at = std::lower_bound(by_option.begin(), by_option.end(), option_key{key, 0});
    for (; at != by_option.end() && at->key == key; ++at) ++held[at->question];
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranked(held.begin(), held.end());
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (ranked.size() > max_look_alikes) ranked.resize(max_look_alikes);
  std::vector<look_alike> out;
  for (const auto& [number, count] : ranked) {
    const std::uint32_t n = parts_.questions[number];
    const question_view row = index_.row(n);
    match m;
    m.question = row.question;
    m.answer = row.answer;
    m.options = row.options;
    m.type = row.type;
    m.id = index_.id(n);
    out.push_back({std::move(m), compared_options(parse_stored_options(row.options))});
  }
  return out;
}

}  // namespace chati::service
