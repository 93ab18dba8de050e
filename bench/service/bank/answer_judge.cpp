#include "answer_judge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "question/normalize.h"
#include "question/similarity.h"
#include "search/ngram_index.h"
#include "text/utf8.h"

using namespace chati::service;

namespace {

// As many candidates as a lookup ranks: asking for that many lists them all, each scored.
constexpr std::size_t all_candidates = 32;

std::vector<std::u32string> bigrams(std::u32string_view s) {
  std::vector<std::u32string> out;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) out.emplace_back(s.substr(i, 2));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// How many of the query's bigrams `text` holds, and how many the search asks a candidate to
// hold when the bank holds them all (a candidate shares 85% of them and misses at least two).
std::pair<std::size_t, std::size_t> shared_grams(std::u32string_view q, std::u32string_view text) {
  const auto grams = bigrams(q), held = bigrams(text);
  std::size_t shared = 0;
  for (const auto& g : grams) shared += std::binary_search(held.begin(), held.end(), g);
  const std::size_t missed = std::max<std::size_t>(
      2,
      grams.size() - static_cast<std::size_t>(std::ceil(0.85 * static_cast<double>(grams.size()))));
  return {shared, grams.size() > missed ? grams.size() - missed : 1};
}

std::u32string compared_question(std::string_view question) {
  return ngram_index::compared(normalize_question(question));
}

}  // namespace

void answer_judge::write_header(std::ofstream& misses) {
  misses << "class\tnoise\tquery\texpected\tfirst\tLCS ratio expected/first\tscore expected/first"
            "\tgrams shared/needed of expected\tlength query/expected/first\n";
}

answer_judge::verdict answer_judge::judge(const std::string& query, const std::string& kinds,
                                          const std::u32string& expected, const match& first,
                                          std::ofstream& misses) const {
  verdict v;
  const bool first_is_expected = normalize_question(first.question) == expected;
  v.right = first_is_expected && first.confident;
  const std::u32string q = compared_question(query);
  const std::u32string want = ngram_index::compared(expected);
  const auto all = index_.lookup(query, all_candidates);
  const auto found = std::find_if(all.matches.begin(), all.matches.end(), [&](const match& m) {
    return normalize_question(m.question) == expected;
  });
  const double ratio_want = similarity_ratio(q, want);
  const double score_want = found == all.matches.end() ? 0 : found->score;
  if (found != all.matches.end()) {
    for (const match& m : all.matches) {
      if (m.score < score_want || normalize_question(m.question) == expected) continue;
      if (similarity_ratio(q, compared_question(m.question)) >= ratio_want) v.ambiguous = true;
    }
  }
  if (v.right) return v;
  const auto [shared, needed] = shared_grams(q, want);
  const std::size_t held_by_want = shared;
  const std::u32string first_form = compared_question(first.question);
  const double ratio_first = similarity_ratio(q, first_form);
  if (first_is_expected) {
    v.miss = "not confident";
  } else if (found == all.matches.end()) {
    // Left out by the number ranked when every one ranked shares as many of the query's grams
    // (the search keeps those sharing the most). Not scored, so then judged by the LCS ratio
    // alone: the question was one of more than are ranked that the query fits as well, and the
    // first is at least as near.
    const bool left_out =
        all.matches.size() == all_candidates &&
        std::all_of(all.matches.begin(), all.matches.end(), [&](const match& m) {
          return shared_grams(q, compared_question(m.question)).first >= held_by_want;
        });
    v.ambiguous = left_out && ratio_first >= ratio_want;
    const bool lost =
        shared >= needed && 2 * want.size() >= q.size() && want.size() <= 2 * q.size();
    v.miss = v.ambiguous ? "ambiguous, not a candidate among as near ones"
             : left_out  ? "not a candidate, left out by the number ranked"
             : lost      ? "not a candidate, lost"
                         : "not a candidate";
  } else {
    v.miss = v.ambiguous ? "ambiguous" : "outranked";
  }
  if (misses.is_open()) {
    char numbers[256];
    std::snprintf(numbers, sizeof numbers, "%.4f/%.4f\t%.4f/%.4f\t%zu/%zu\t%zu/%zu/%zu", ratio_want,
                  ratio_first, score_want, first.score, shared, needed, q.size(), want.size(),
                  first_form.size());
    misses << v.miss << '\t' << kinds << '\t' << query << '\t' << encode_utf8(expected) << '\t'
           << first.question << '\t' << numbers << '\n';
  }
  return v;
}
