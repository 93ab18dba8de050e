#include "search/choice_index.h"

#include <algorithm>

#include "question/choice.h"
#include "question/normalize.h"
#include "question/pasted_options.h"
#include "question/readable_answer.h"
#include "question/stored_norm.h"
#include "text/utf8.h"

namespace chati::service {
namespace {

// Candidates asked of the stem index when options may decide between look-alike stems.
constexpr std::size_t candidates_with_options = 16;
// Stems of the best candidates whose look-alikes are added: a stem shared by many questions
// scores the same for all of them, so it is among the first.
constexpr std::size_t stems_expanded = 4;
// How much agreeing options lift a candidate: enough to order stems that score alike, too little
// to put a clearly worse stem first.
constexpr double agreement_weight = 0.15;
// A question whose stored options share less than this with the pasted ones is another question
// with the same stem.
constexpr double least_agreement = 0.5;

// A candidate with its stored options ready to compare, and its rank.
struct candidate {
  match m;
  compared_options stored;
  double key = 0;
};

bool has_confident(const lookup_result& r) {
  return !r.matches.empty() && r.matches.front().confident;
}

bool same_question(const match& a, const match& b) {
  return a.question == b.question && a.answer == b.answer && a.options == b.options;
}

// Adds the questions that share the stem of a confident candidate and hold some of the pasted
// options, with that candidate's score.
void add_look_alikes(std::vector<candidate>& candidates, const compared_options& pasted,
                     const look_alike_source& alikes) {
  std::vector<std::string> expanded;
  const std::size_t found = candidates.size();
  for (std::size_t i = 0; i < found; ++i) {
    if (!candidates[i].m.confident) continue;
    const std::string stem = encode_utf8(normalize_question(candidates[i].m.question));
    if (std::find(expanded.begin(), expanded.end(), stem) != expanded.end()) continue;
    if (expanded.size() == stems_expanded) break;
    expanded.push_back(stem);
    for (const look_alike& alike : alikes.sharing(stem, pasted)) {
      const auto end = candidates.begin() + static_cast<std::ptrdiff_t>(found);
      if (std::any_of(candidates.begin(), end,
                      [&](const candidate& c) { return same_question(c.m, alike.question); })) {
        continue;
      }
      candidate added{alike.question, alike.options};
      added.m.score = candidates[i].m.score;
      added.m.confident = true;
      candidates.push_back(std::move(added));
    }
  }
}

// An answer of letters that are not all among the question's stored options (or it has none).
bool unreadable_letters(std::string_view answer, const compared_options& stored) {
  const auto letters = answer_letters(answer);
  return letters && !std::all_of(letters->begin(), letters->end(), [&](char l) {
           return stored.letters.find(l) != std::string::npos;
         });
}

// Whether two matches answer alike: the same text, or letters naming options that say the same.
bool same_answer(const match& a, const match& b) {
  return same_option(option_form(decode_utf8(readable_answer(a))),
                     option_form(decode_utf8(readable_answer(b))));
}

// A query without options whose best matches score alike but answer differently has no one answer.
void mark_shared_stem(lookup_result& result) {
  if (!has_confident(result) || result.matches.size() < 2) return;
  const double best = result.matches.front().score;
  bool differ = false;
  for (std::size_t i = 1; i < result.matches.size() && result.matches[i].score == best; ++i) {
    differ |= !same_answer(result.matches.front(), result.matches[i]);
  }
  if (!differ) return;
  result.shared_stem = true;
  for (match& m : result.matches) m.confident = false;
}

}  // namespace

void choice_index::rank_by_options(lookup_result& result, std::size_t limit) const {
  const compared_options pasted(result.options);
  std::vector<candidate> candidates;
  for (match& m : result.matches) {
    compared_options stored(stored_options_of(m));
    candidates.push_back({std::move(m), std::move(stored)});
  }
  if (alikes_) add_look_alikes(candidates, pasted, *alikes_);
  for (candidate& c : candidates) {
    c.m.choice = choice_letters(pasted, c.m.answer, c.stored);
    // The pasted options are evidence: a question whose answer is none of them is another
    // question, unless its answer is letters that its stored options cannot read.
    if (c.m.choice.empty() && !unreadable_letters(c.m.answer, c.stored)) c.m.confident = false;
    double agreement = c.m.choice.empty() ? 0.0 : 0.5;
    if (c.stored.forms.size() >= 2) {
      agreement = options_agreement(pasted, c.stored);
      if (agreement < least_agreement) c.m.confident = false;
    }
    c.key = c.m.score + agreement_weight * agreement;
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const candidate& a, const candidate& b) {
                     if (a.m.confident != b.m.confident) return a.m.confident;
                     return a.key > b.key;
                   });
  result.matches.clear();
  for (std::size_t i = 0; i < candidates.size() && i < limit; ++i)
    result.matches.push_back(std::move(candidates[i].m));
}

lookup_result choice_index::lookup(std::string_view utf8_query, std::size_t limit) const {
  split_query split;
  if (may_hold_options(utf8_query)) split = split_pasted_options(utf8_query);
  if (split.options.empty()) {
    lookup_result result = stems_->lookup(utf8_query, limit);
    mark_shared_stem(result);
    return result;
  }

  lookup_result result = stems_->lookup(split.stem, std::max(limit, candidates_with_options));
  // A stem the bank holds whose questions answer none of the pasted options is the answer too: no
  // such question.
  const bool stem_found = has_confident(result);
  result.options = std::move(split.options);
  rank_by_options(result, limit);
  if (has_confident(result) || stem_found) return result;

  // Banks that keep the options inside the question text match the whole paste better.
  lookup_result whole = stems_->lookup(utf8_query, limit);
  if (!has_confident(whole)) return result;
  whole.options = result.options;
  rank_by_options(whole, limit);
  return has_confident(whole) ? whole : result;
}

std::string_view indexed_norm(const question_view& row, std::string_view norm,
                              std::string& scratch) {
  norm = searched_norm(norm);
  if (!row.options.empty() || !may_hold_options(row.question)) return norm;
  const split_query split = split_pasted_options(row.question);
  if (split.options.empty()) return norm;
  scratch = encode_utf8(normalize_question(split.stem));
  return scratch;
}

}  // namespace chati::service
