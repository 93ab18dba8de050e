#pragma once

#include <string>
#include <string_view>

namespace chati::service {

// Bumped whenever normalize_question changes, so that banks store which rules their `norm`
// column was made with.
inline constexpr int normalizer_version = 6;

// The form in which questions are compared: full-width folded to half-width, ASCII lower-cased,
// traditional and variant characters folded to simplified ones (fold_script),
// leading question numbers ("12.", "3、", "(4)", "第5题"), type labels ("【单选题】", "[填空题]",
// "单选题："), score notes ("（2分）", "(5.0分)") and answer blanks ("（ ）") removed, whitespace
// and punctuation dropped. Formulas are written one way however they were typed ("x^2", "x²" and
// "x2" alike; "−", "－" and "-"; "<=" and "≤"; "½" and "1/2"), keeping what tells numbers apart:
// signs, decimal points, fraction bars, percent signs, and a comma between numbers that
// punctuation parted.
std::u32string normalize_question(std::string_view utf8);

// The form in which option texts and answers are compared: folded and stripped like a question,
// but only trailing decorations ("（2分）", "【单选题】") are removed, as an option such as "1、2"
// starts with no question number.
std::u32string normalize_option(std::u32string_view text);

// Full-width forms of ASCII (and the ideographic space) as their ASCII characters; other code
// points unchanged.
char32_t half_width(char32_t c);
bool is_space(char32_t c);
bool is_punct(char32_t c);

}  // namespace chati::service
