#include "question/choice.h"

#include <algorithm>

#include "question/normalize.h"
#include "question/pasted_options.h"
#include "question/readable_answer.h"
#include "question/similarity.h"
#include "text/utf8.h"

namespace chati::service {
namespace {

bool is_option_letter(char32_t c) {
  return c >= U'A' && c < U'A' + static_cast<char32_t>(max_options);
}

bool is_answer_separator(char32_t c) {
  return is_space(c) || c == U'、' || c == U',' || c == U';' || c == U'/' || c == U'|' ||
         c == U'，' || c == U'；';
}

// Characters two short texts have in common, in order; many are compared per lookup, so the
// pattern's memory is reused.
std::size_t common_characters(std::u32string_view a, std::u32string_view b) {
  thread_local lcs_pattern pattern;
  pattern.assign(a);
  return pattern.lcs(b);
}

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool has_digit(std::u32string_view s) { return std::any_of(s.begin(), s.end(), is_digit); }

// The spellings of true and false answers, normalised: one answer each, whichever a bank or a
// page uses.
constexpr std::u32string_view true_spellings[] = {U"对", U"正确", U"√",  U"✓", U"✔",
                                                  U"t",  U"true", U"是", U"y", U"yes"};
constexpr std::u32string_view false_spellings[] = {U"错", U"错误",  U"×",  U"✗", U"✘",
                                                   U"f",  U"false", U"否", U"n", U"no"};

bool spells_truth(std::u32string_view form) {
  return form == true_spellings[0] || form == false_spellings[0];
}

// `inner` stands inside `outer` once, not as part of a longer number ("10" is not in "100").
bool stands_inside(std::u32string_view outer, std::u32string_view inner) {
  if (inner.size() < 2 || inner.size() >= outer.size()) return false;
  for (std::size_t at = outer.find(inner); at != std::u32string_view::npos;
       at = outer.find(inner, at + 1)) {
    const bool digit_before = at > 0 && is_digit(outer[at - 1]) && is_digit(inner.front());
    const std::size_t end = at + inner.size();
    const bool digit_after = end < outer.size() && is_digit(outer[end]) && is_digit(inner.back());
    if (!digit_before && !digit_after) return true;
  }
  return false;
}

// The one pasted option whose text holds `text` or stands inside it ("会聚作用" and "会聚");
// nothing when none or several do.
std::optional<std::size_t> option_containing(const std::vector<std::u32string>& pasted,
                                             std::u32string_view text) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < pasted.size(); ++i) {
    if (!stands_inside(pasted[i], text) && !stands_inside(text, pasted[i])) continue;
    if (found) return std::nullopt;
    found = i;
  }
  return found;
}

// How far an option's text may be from the text it is read as.
enum class likeness { close, or_containing };

// The pasted option that `text` names: the equal one, else the closest of those close enough;
// nothing when none is, or when two are equally close. With or_containing, last the one option
// that holds `text` or stands inside it.
std::optional<std::size_t> option_holding(const std::vector<std::u32string>& pasted,
                                          std::u32string_view text, likeness how) {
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
    if (!best || ratio > best_ratio) {
      best = i, best_ratio = ratio, tie = false;
    } else if (ratio == best_ratio) {
      tie = true;
    }
  }
  if (tie) return std::nullopt;
  if (best || how == likeness::close) return best;
  return option_containing(pasted, text);
}

// The letters of the pasted options holding every one of `texts`, in pasted order.
std::string letters_holding(const compared_options& pasted,
                            const std::vector<std::u32string>& texts, likeness how) {
  std::vector<bool> chosen(pasted.forms.size(), false);
  for (const std::u32string& text : texts) {
    const auto at = option_holding(pasted.forms, text, how);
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
  if (a == b) return !a.empty();
  if (a.empty() || b.empty() || has_digit(a) || has_digit(b)) return false;
  const std::size_t longer = std::max(a.size(), b.size());
  if (longer < 3) return false;
  const std::size_t allowed = longer >= 12 ? 2 : 1;
  if (longer - std::min(a.size(), b.size()) > allowed) return false;
  return longer - common_characters(a, b) <= allowed;
}

std::u32string option_form(std::u32string_view text) {
  std::u32string form = normalize_option(text);
  for (std::u32string_view spelling : true_spellings) {
    if (form == spelling) return std::u32string(true_spellings[0]);
  }
  for (std::u32string_view spelling : false_spellings) {
    if (form == spelling) return std::u32string(false_spellings[0]);
  }
  return form;
}

compared_options::compared_options(const std::vector<pasted_option>& options) {
  for (const pasted_option& o : options) {
    letters += o.letter;
    forms.push_back(option_form(decode_utf8(o.text)));
  }
}

std::string choice_letters(const compared_options& pasted, std::string_view answer,
                           const compared_options& stored) {
  if (pasted.forms.empty()) return {};
  const std::u32string whole = without_letter(decode_utf8(answer));
  if (const auto letters = answer_letters(answer)) {
    std::vector<std::u32string> texts;
    for (char letter : *letters) {
      const std::size_t at = stored.letters.find(letter);
      if (at == std::string::npos) break;
      texts.push_back(stored.forms[at]);
    }
    if (texts.size() == letters->size())
      return letters_holding(pasted, texts, likeness::or_containing);
    // "F" with no option F is false, not a letter.
    if (!spells_truth(option_form(whole))) return {};
  }
  if (std::string one = letters_holding(pasted, {option_form(whole)}, likeness::close);
      !one.empty())
    return one;
  // Several answers in one text: "北京、上海".
  std::vector<std::u32string> parts;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= whole.size(); ++i) {
    if (i < whole.size() && !is_answer_separator(half_width(whole[i]))) continue;
    if (std::u32string part = option_form(whole.substr(begin, i - begin)); !part.empty()) {
      parts.push_back(std::move(part));
    }
    begin = i + 1;
  }
  // Options holding the answer or standing inside it come last: "北京、上海" holds both 北京 and
  // 上海, which are two answers, not one.
  if (parts.size() >= 2) {
    if (std::string several = letters_holding(pasted, parts, likeness::close); !several.empty())
      return several;
    if (std::string several = letters_holding(pasted, parts, likeness::or_containing);
        !several.empty())
      return several;
  }
  return letters_holding(pasted, {option_form(whole)}, likeness::or_containing);
}

double options_agreement(const compared_options& pasted, const compared_options& stored) {
  if (pasted.forms.empty() || stored.forms.empty()) return 0;
  std::vector<bool> used(stored.forms.size(), false);
  std::size_t shared = 0;
  for (const std::u32string& form : pasted.forms) {
    for (std::size_t i = 0; i < stored.forms.size(); ++i) {
      if (!used[i] && same_option(form, stored.forms[i])) {
        used[i] = true;
        ++shared;
        break;
      }
    }
  }
  return static_cast<double>(shared) /
         static_cast<double>(std::max(pasted.forms.size(), stored.forms.size()));
}

}  // namespace chati::service

namespace chati::service {

std::vector<pasted_option> stored_options_of(const match& m) {
  if (!m.options.empty()) return parse_stored_options(m.options);
  return split_pasted_options(m.question).options;
}

std::string readable_answer(const match& m) {
  const auto letters = answer_letters(m.answer);
  if (!letters) return m.answer;
  const std::vector<pasted_option> options = stored_options_of(m);
  std::string out;
  for (char letter : *letters) {
    const auto at = std::find_if(options.begin(), options.end(),
                                 [&](const pasted_option& o) { return o.letter == letter; });
    if (at == options.end()) return m.answer;
    out += (out.empty() ? "" : "；") + std::string(1, letter) + ". " + at->text;
  }
  return out;
}

}  // namespace chati::service
