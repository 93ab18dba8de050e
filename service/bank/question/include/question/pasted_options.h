#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "question/question_index.h"

namespace chati::service {

// Choice questions hold at most this many options, lettered A to H.
inline constexpr std::size_t max_options = 8;

// A query as a student pastes a choice question: the stem, and the options set apart from it.
struct split_query {
  std::string stem;                    // the whole query when no options were recognised
  std::vector<pasted_option> options;  // lettered A, B, C... in order; empty when none
};

// Finds the options pasted after a stem, in the layouts exam pages produce: "A.x B.y", "A、x",
// "A:x", "(A)x", "A)x", full-width letters and marks, one option per line, or options glued
// together ("...？A.xB.yC.z"). Options are recognised only as a run of two to eight options
// lettered from A on, each with some text, after a stem with something to search; anything else
// (letters in the question itself, options alone, more than eight, a repeated letter) is no
// options.
split_query split_pasted_options(std::string_view utf8);

// Options are lettered from A (Ａ in full width): a text without either holds none, and most
// questions have neither, so they are told apart without decoding.
bool may_hold_options(std::string_view utf8);

// The options of a bank's `options` column: lettered as in a query ("A.大西洋 B.太平洋"), or
// one per line without letters (as JSON arrays are stored). Empty when there are none.
std::vector<pasted_option> parse_stored_options(std::string_view utf8);

}  // namespace chati::service
