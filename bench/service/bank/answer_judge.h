#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "question/question_index.h"

// Whether a noisy query found the question it was made from, and if not, why. A query is
// ambiguous when another question (not of the same text) is at least as near it as its own by
// both measures a fair ranking could use, the LCS ratio and the weighted score: the noise made
// near-copies in the bank alike (a copy of the middle of a question that cut off what told two
// of them apart), and no ranking can be expected to choose. A miss is one of:
// - not confident: the question came first, with a score under the threshold;
// - not a candidate: the question was not among the candidates ranked ("lost" when it shares
//   the grams a candidate needs and lies in the length window: the search lost it);
// - ambiguous, as above, or not a candidate when as many were ranked as a lookup ranks, each
//   sharing as many of the query's grams, and the first is at least as near by the LCS ratio (it
//   is not scored: more questions than are ranked fit the query as well, the nearest first);
// - outranked: the question was nearer by one measure, and the ranking put another first.
class answer_judge {
 public:
  explicit answer_judge(const chati::service::question_index& index) : index_(index) {}

  struct verdict {
    bool right = false;
    bool ambiguous = false;
    const char* miss = "";  // the class of a miss, as above
  };
  // `expected` is the normalised question the query was made from, `first` the answer's first
  // match (empty when none); a miss is written to `misses` when it is open.
  verdict judge(const std::string& query, const std::string& kinds, const std::u32string& expected,
                const chati::service::match& first, std::ofstream& misses) const;

  static void write_header(std::ofstream& misses);

 private:
  const chati::service::question_index& index_;
};
