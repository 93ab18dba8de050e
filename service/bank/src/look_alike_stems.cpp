/*
 * Finds, for a pasted choice question, the stored questions with the same stem that hold the same
 * options. of() walks the index (twice unless every stem is kept), keeps each question whose
 * stored options parse to two or more forms, and records one (hash of stem and option form,
 * question number) pair per form; drop_lone_stems then removes questions left alone on their stem.
 * sharing() looks up each pasted form's key by binary search and ranks questions by how many
 * pasted forms they hold. texts_ keeps the index's texts alive, since the kept rows point into
 * them.
 */
#include "look_alike_stems.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>

#include "text/utf8.h"
#include "pasted_options.h"

namespace chati::service {
namespace {

// Stems are told apart on the code points that the index compares, which it keeps of each question.
std::string_view compared_part(std::string_view utf8) {
  // Steps one decoded code point at a time, and at least one byte even when the length is 0, so
  // the loop always advances; the cut at compared_chars matches the one in the index's norms, so
  // keys built here meet those built in of().
  std::size_t at = 0;
  for (std::size_t n = 0; n < ngram_index::compared_chars && at < utf8.size(); ++n) {
    at += std::max<std::size_t>(1, decode_utf8_at(utf8, at).length);
  }
  return utf8.substr(0, at);
}

// The newline keeps stem and option apart in the hashed text: stem "ab" with option "c" and stem
// "a" with option "bc" hash different strings.
std::uint64_t key_of(std::string_view stem, std::u32string_view option) {
  std::string key(stem);
  key += '\n';
  key += encode_utf8(option);
  return std::hash<std::string>{}(key);
}

}  // namespace

look_alike_stems look_alike_stems::of(const ngram_index& index, bool keep_every_stem) {
  look_alike_stems table;
  table.texts_ = index.texts();
  const auto stem_of = [](std::u32string_view norm) { return std::hash<std::u32string_view>{}(norm); };
  // Parsing stored options is most of the work, and most stems are one question's: first the
  // stems that more than one question with options has, and only theirs are parsed.
  std::unordered_map<std::uint64_t, std::uint32_t> with_options;
  // First pass: counts, by stem hash, the questions that have both a norm and stored options.
  if (!keep_every_stem) {
    index.for_each([&](const question_view& row, std::u32string_view norm, std::int64_t) {
      if (!norm.empty() && !row.options.empty()) ++with_options[stem_of(norm)];
    });
  }
  std::vector<std::uint64_t> stems;  // by kept question
  index.for_each([&](const question_view& row, std::u32string_view norm, std::int64_t id) {
    if (norm.empty() || row.options.empty()) return;
    const std::uint64_t stem = stem_of(norm);
    // find always succeeds here, as the first pass counted every stem that reaches this line; a
    // count of 1 means the options are never parsed.
    if (!keep_every_stem && with_options.find(stem)->second < 2) return;
    const compared_options options(parse_stored_options(row.options));
    // Fewer than two forms cannot set a question apart by its options, so it is not kept; this can
    // leave a stem with one kept question.
    if (options.forms.size() < 2) return;
    const auto number = static_cast<std::uint32_t>(table.questions_.size());
    table.questions_.push_back({row, id});
    stems.push_back(stem);
    const std::string stem_utf8 = encode_utf8(norm);
    for (const std::u32string& form : options.forms) table.by_option_.emplace_back(key_of(stem_utf8, form), number);
  });
  if (!keep_every_stem) table.drop_lone_stems(stems);
  // Sorting makes by_option_ searchable with lower_bound; unique drops a pair repeated when one
  // question gives the same form twice, so it counts a pasted option once.
  std::sort(table.by_option_.begin(), table.by_option_.end());
  table.by_option_.erase(std::unique(table.by_option_.begin(), table.by_option_.end()), table.by_option_.end());
  table.by_option_.shrink_to_fit();
  table.questions_.shrink_to_fit();
  return table;
}

// A stem shared only with questions whose options came to fewer than two is one question's after all.
void look_alike_stems::drop_lone_stems(const std::vector<std::uint64_t>& stems) {
  std::unordered_map<std::uint64_t, std::uint32_t> per_stem;
  for (std::uint64_t stem : stems) ++per_stem[stem];
  constexpr auto dropped = static_cast<std::uint32_t>(-1);
  std::vector<std::uint32_t> renumbered(questions_.size(), dropped);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < questions_.size(); ++i) {
    // per_stem counts kept questions only. Example: stems [s1, s2, s1] give s1 = 2, s2 = 1,
    // renumbered [0, dropped, 1] and questions_ [q0, q2].
    if (per_stem[stems[i]] < 2) continue;
    renumbered[i] = static_cast<std::uint32_t>(kept);
    questions_[kept++] = questions_[i];
  }
  if (kept == questions_.size()) return;
  questions_.resize(kept);
  // Rewrites each pair's question number to its new place and removes the pairs of dropped
  // questions; of() sorts by_option_ afterwards.
  std::erase_if(by_option_, [&](auto& key) {
    key.second = renumbered[key.second];
    return key.second == dropped;
  });
}

std::vector<look_alike> look_alike_stems::sharing(std::string_view norm_utf8, const compared_options& pasted) const {
  const std::string_view stem = compared_part(norm_utf8);
  std::unordered_map<std::uint32_t, std::uint32_t> held;  // question -> pasted options it holds
  for (const std::u32string& form : pasted.forms) {
    const std::uint64_t key = key_of(stem, form);
    // Pairs with one key lie together in the sorted vector, and {key, 0} lands on the first of
    // them.
    auto at = std::lower_bound(by_option_.begin(), by_option_.end(), std::pair<std::uint64_t, std::uint32_t>{key, 0});
    for (; at != by_option_.end() && at->first == key; ++at) ++held[at->second];
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranked(held.begin(), held.end());
  // Most pasted options held first; ties go to the lower question number, so the order is the same
  // on every call.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (ranked.size() > max_look_alikes) ranked.resize(max_look_alikes);
  std::vector<look_alike> out;
  for (const auto& [number, count] : ranked) {
    const kept_question& q = questions_[number];
    match m;
    m.question = q.row.question;
    m.answer = q.row.answer;
    m.options = q.row.options;
    m.type = q.row.type;
    m.id = q.id;
    // Stored options are parsed again for each returned question, at most max_look_alikes of them.
    out.push_back({std::move(m), compared_options(parse_stored_options(q.row.options))});
  }
  return out;
}

}  // namespace chati::service
