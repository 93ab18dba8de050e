#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "question/question_index.h"

namespace chati::service {

// The letters of an answer stored as letters ("B", "ACD", "A、C、D", "A,C"), each once, in the
// order given; nothing when the answer is text.
std::optional<std::string> answer_letters(std::string_view answer);

// Whether two option texts say the same once normalised: equal, or apart by one changed, missing
// or extra character (two in long texts). Texts with digits must be equal: 1066 is not 1067.
bool same_option(std::u32string_view a, std::u32string_view b);

// The form an option text or a text answer is compared in: normalize_option, with every spelling
// of true ("对", "正确", "√", "T", "是", "Y") and of false ("错", "错误", "×", "F", "否", "N") as
// one.
std::u32string option_form(std::u32string_view text);

// The options a bank question holds: its options column, else options stored inside its question.
std::vector<pasted_option> stored_options_of(const match& m);

// Options with their texts in the form they are compared in, made once per lookup or question.
struct compared_options {
  explicit compared_options(const std::vector<pasted_option>& options);
  std::string letters;                // letters[i] is the letter of forms[i]
  std::vector<std::u32string> forms;  // option_form of each text
};

// The letters of the `pasted` options that hold a question's answer, in pasted order; empty when
// they do not all hold it. A letter answer is read through `stored` (the question's own options),
// never taken as the pasted letter; a text answer may name several options ("北京、上海"), and
// names the one option that holds it or stands inside it when no option says the same.
std::string choice_letters(const compared_options& pasted, std::string_view answer,
                           const compared_options& stored);

// How well the pasted options agree with a question's stored ones: the share of options found on
// both sides, of the larger side, in [0, 1].
double options_agreement(const compared_options& pasted, const compared_options& stored);

}  // namespace chati::service
