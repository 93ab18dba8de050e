/*
 * Matches a pasted choice question's options against a stored one's: whether two option texts are
 * one option, how far two option lists agree, and which pasted letters hold a stored answer. A
 * letter answer is first turned into stored option texts, so pasted options in another order still
 * get the right letters.
 */
#include "choice.h"

#include <algorithm>

#include "text/utf8.h"
#include "normalize.h"
#include "pasted_options.h"
#include "similarity.h"

namespace chati::service {
namespace {

// Only the first max_options capital letters count; callers apply half_width first, so full-width
// letters qualify too.
bool is_option_letter(char32_t c) { return c >= U'A' && c < U'A' + static_cast<char32_t>(max_options); }

bool is_answer_separator(char32_t c) {
  return is_space(c) || c == U'、' || c == U',' || c == U';' || c == U'/' || c == U'|' || c == U'，' ||
         c == U'；';
}

// Characters two short texts have in common, in order; many are compared per lookup, so the
// pattern's memory is reused.
std::size_t common_characters(std::u32string_view a, std::u32string_view b) {
  // thread_local gives each thread its own pattern, whose storage is reused across calls on that
  // thread.
  thread_local lcs_pattern pattern;
  pattern.assign(a);
  return pattern.lcs(b);
}

bool has_digit(std::u32string_view s) {
  return std::any_of(s.begin(), s.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; });
}

// The pasted option that `text` names: the equal one, else the closest of those close enough;
// nothing when none is, or when two are equally close.
std::optional<std::size_t> option_holding(const std::vector<std::u32string>& pasted, std::u32string_view text) {
  if (text.empty()) return std::nullopt;
  for (std::size_t i = 0; i < pasted.size(); ++i) {
    if (pasted[i] == text) return i;
  }
  std::optional<std::size_t> best;
  double best_ratio = 0;
  bool tie = false;
  for (std::size_t i = 0; i < pasted.size(); ++i) {
    if (!same_option(pasted[i], text)) continue;
    const auto ratio = static_cast<double>(common_characters(pasted[i], text));
    // A strictly better candidate clears an earlier tie, so only a tie at the best score refuses.
    if (!best || ratio > best_ratio) {
      best = i, best_ratio = ratio, tie = false;
    } else if (ratio == best_ratio) {
      tie = true;
    }
  }
  if (tie) return std::nullopt;
  return best;
}

// The letters of the pasted options holding every one of `texts`, in pasted order.
std::string letters_holding(const compared_options& pasted, const std::vector<std::u32string>& texts) {
  std::vector<bool> chosen(pasted.forms.size(), false);
  for (const std::u32string& text : texts) {
    const auto at = option_holding(pasted.forms, text);
    // A text naming no option, or naming an option another text already named, leaves the whole
    // answer unmatched.
    if (!at || chosen[*at]) return {};
    chosen[*at] = true;
  }
  std::string letters;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (chosen[i]) letters += pasted.letters[i];
  }
  return letters;
}

// "B. 太平洋" stored as a text answer: the text after the letter.
std::u32string without_letter(std::u32string answer) {
  std::size_t i = 0;
  while (i < answer.size() && is_space(answer[i])) ++i;
  // A bare "B." with nothing after the mark is left as it is; a space after the mark stays in the
  // result.
  if (i + 2 < answer.size() && is_option_letter(half_width(answer[i]))) {
    const char32_t mark = half_width(answer[i + 1]);
    if (mark == U'.' || mark == U'、' || mark == U':' || mark == U')') return answer.substr(i + 2);
  }
  return answer;
}

}  // namespace

std::optional<std::string> answer_letters(std::string_view answer) {
  std::string letters;
  for (char32_t c : decode_utf8(answer)) {
    c = half_width(c);
    // Repeated letters are kept once, in the order written: "C, A, C" gives "CA"; any other
    // character means the answer is not letters.
    if (is_option_letter(c)) {
      if (letters.find(static_cast<char>(c)) == std::string::npos) letters += static_cast<char>(c);
    } else if (!is_answer_separator(c)) {
      return std::nullopt;
    }
  }
  if (letters.empty()) return std::nullopt;
  return letters;
}

bool same_option(std::u32string_view a, std::u32string_view b) {
  // Equal texts are one option unless both are empty; otherwise texts with digits never match, so
  // "1990" and "1991" stay apart.
  if (a == b) return !a.empty();
  if (a.empty() || b.empty() || has_digit(a) || has_digit(b)) return false;
  const std::size_t longer = std::max(a.size(), b.size());
  if (longer < 3) return false;
  // Texts of up to 11 characters may differ by one, longer ones by two: "太平洋" and "大平洋" share 2 of
  // 3, 3 − 2 = 1, so they match.
  const std::size_t allowed = longer >= 12 ? 2 : 1;
  if (longer - std::min(a.size(), b.size()) > allowed) return false;
  return longer - common_characters(a, b) <= allowed;
}

compared_options::compared_options(const std::vector<pasted_option>& options) {
  for (const pasted_option& o : options) {
    letters += o.letter;
    forms.push_back(normalize_option(decode_utf8(o.text)));
  }
}

std::string choice_letters(const compared_options& pasted, std::string_view answer, const compared_options& stored) {
  if (pasted.forms.empty()) return {};
  if (const auto letters = answer_letters(answer)) {
    std::vector<std::u32string> texts;
    for (char letter : *letters) {
      // A letter becomes its stored option's text, which is then sought among the pasted options;
      // a letter with no stored option gives no letters.
      const std::size_t at = stored.letters.find(letter);
      if (at == std::string::npos) return {};
      texts.push_back(stored.forms[at]);
    }
    return letters_holding(pasted, texts);
  }
  const std::u32string whole = without_letter(decode_utf8(answer));
  if (std::string one = letters_holding(pasted, {normalize_option(whole)}); !one.empty()) return one;
  // Several answers in one text: "北京、上海".
  std::vector<std::u32string> parts;
  std::size_t begin = 0;
  // i runs up to size inclusive so the last part is kept; empty parts are dropped, and a single
  // part was already tried whole.
  for (std::size_t i = 0; i <= whole.size(); ++i) {
    if (i < whole.size() && !is_answer_separator(half_width(whole[i]))) continue;
    if (std::u32string part = normalize_option(whole.substr(begin, i - begin)); !part.empty()) {
      parts.push_back(std::move(part));
    }
    begin = i + 1;
  }
  if (parts.size() < 2) return {};
  return letters_holding(pasted, parts);
}

double options_agreement(const compared_options& pasted, const compared_options& stored) {
  if (pasted.forms.empty() || stored.forms.empty()) return 0;
  std::vector<bool> used(stored.forms.size(), false);
  std::size_t shared = 0;
  // Each pasted option takes the first unused stored option it matches; the shared count is
  // divided by the longer list, so 4 shared with 4 pasted and 5 stored gives 0.8.
  for (const std::u32string& form : pasted.forms) {
    for (std::size_t i = 0; i < stored.forms.size(); ++i) {
      if (!used[i] && same_option(form, stored.forms[i])) {
        used[i] = true;
        ++shared;
        break;
      }
    }
  }
  return static_cast<double>(shared) / static_cast<double>(std::max(pasted.forms.size(), stored.forms.size()));
}

}  // namespace chati::service
