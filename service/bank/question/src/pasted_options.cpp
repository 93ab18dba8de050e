#include "question/pasted_options.h"

#include <algorithm>
#include <optional>

#include "question/normalize.h"
#include "text/utf8.h"

namespace chati::service {
namespace {

constexpr std::size_t max_markers = 64;

// Where an option letter ("A.", "（B）", "Ｃ、") stands in the text.
struct marker {
  std::size_t at;          // first code point of the marker
  std::size_t text_begin;  // first code point of the option's text
  char letter;
  // Glued markers follow a character of the text with no space or punctuation between
  // ("…B.上海C.广州"): they count only where no marker set apart by a space or a mark will do.
  bool glued;
};

bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Option letters of one case: any capital (a ninth letter or a repeated one then tells text from
// options), or a lowercase a-h, which pages use too.
bool is_option_letter(char32_t c, bool lowercase) {
  return lowercase ? c >= U'a' && c < U'a' + static_cast<char32_t>(max_options)
                   : c >= U'A' && c <= U'Z';
}

char upper_letter(char32_t c) { return static_cast<char>(c >= U'a' ? c - 32 : c); }

bool is_separator(char32_t c) { return c == U'.' || c == U'、' || c == U':' || c == U')'; }

std::size_t skip_spaces(std::u32string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// Where the text of a letter with no mark after it begins: after a tab ("A\t北冰洋"), or on the
// next line when the letter stands alone on its line. npos when the letter is not such a marker.
std::size_t text_after_bare_letter(std::u32string_view s, std::size_t i) {
  if (i > 0 && !is_space(s[i - 1])) return std::u32string_view::npos;
  std::size_t line_start = i;
  while (line_start > 0 && s[line_start - 1] != U'\n' && is_space(s[line_start - 1])) --line_start;
  const bool alone_before = line_start == 0 || s[line_start - 1] == U'\n';
  bool tab = false, newline = false;
  std::size_t j = i + 1;
  for (; j < s.size() && is_space(s[j]); ++j) {
    tab |= s[j] == U'\t';
    newline |= s[j] == U'\n';
  }
  if (j == i + 1 || j == s.size()) return std::u32string_view::npos;
  if ((newline && alone_before) || (tab && !newline)) return j;
  return std::u32string_view::npos;
}

// "a.m.", "e.g.": a lowercase letter and a mark that begin an abbreviation, not an option.
bool begins_abbreviation(std::u32string_view s, std::size_t i) {
  return i + 3 < s.size() && s[i + 1] == U'.' && is_ascii_letter(s[i + 2]) && s[i + 3] == U'.';
}

// Every place in `s` (half-width folded) that looks like an option letter of the case asked for.
std::vector<marker> find_markers(std::u32string_view s, bool lowercase) {
  std::vector<marker> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t before = i > 0 ? s[i - 1] : U' ';
    if (s[i] == U'(' && i + 2 < s.size() && is_option_letter(s[i + 1], lowercase) &&
        s[i + 2] == U')') {
      if (is_ascii_letter(before)) continue;  // "f(A)"
      std::size_t text = i + 3;
      if (text < s.size() && (s[text] == U'.' || s[text] == U'、')) ++text;
      const bool glued = !(is_space(before) || is_punct(before));
      out.push_back({i, skip_spaces(s, text), upper_letter(s[i + 1]), glued});
      i += 2;
      continue;
    }
    if (!is_option_letter(s[i], lowercase) || i + 1 >= s.size()) continue;
    if (is_ascii_letter(before) || before == U'(') continue;
    if (!is_separator(s[i + 1])) {
      if (const std::size_t text = text_after_bare_letter(s, i);
          text != std::u32string_view::npos) {
        out.push_back({i, text, upper_letter(s[i]), false});
      }
      continue;
    }
    if (lowercase && begins_abbreviation(s, i)) continue;
    const bool glued = !(is_space(before) || is_punct(before));
    out.push_back({i, skip_spaces(s, i + 2), upper_letter(s[i]), glued});
  }
  return out;
}

bool has_text(std::u32string_view s, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_space(s[i])) return true;
  }
  return false;
}

// The run of markers A, B, C... starting at markers[first]: each next letter is the first
// marker set apart by a space or a mark after the previous option's text has begun, else the
// first glued one.
std::vector<std::size_t> chain_from(std::u32string_view s, const std::vector<marker>& markers,
                                    std::size_t first) {
  std::vector<std::size_t> chain{first};
  for (char letter = 'B'; letter < 'A' + static_cast<char>(max_options) + 1; ++letter) {
    const marker& previous = markers[chain.back()];
    std::optional<std::size_t> strong, glued;
    for (std::size_t m = chain.back() + 1; m < markers.size(); ++m) {
      if (markers[m].letter != letter || !has_text(s, previous.text_begin, markers[m].at)) continue;
      if (!markers[m].glued) {
        strong = m;
        break;
      }
      if (!glued) glued = m;
    }
    if (!strong && !glued) break;
    chain.push_back(strong ? *strong : *glued);
  }
  return chain;
}

std::string trimmed_text(std::u32string_view original, std::size_t begin, std::size_t end) {
  auto trailing = [](char32_t c) {
    return is_space(c) || c == U';' || c == U'；' || c == U',' || c == U'，' || c == U'。';
  };
  while (begin < end && is_space(original[begin])) ++begin;
  while (end > begin && trailing(original[end - 1])) --end;
  return encode_utf8(original.substr(begin, end - begin));
}

using found_options = std::optional<std::pair<std::size_t, std::vector<pasted_option>>>;

// The options of `original` lettered in one case, and where they start, or nothing. `folded` is
// `original` with full-width forms folded, code point for code point.
found_options find_options_of_case(std::u32string_view original, std::u32string_view folded,
                                   bool lowercase) {
  const std::vector<marker> markers = find_markers(folded, lowercase);
  // Far more letter marks than options can have is text, not a choice question (and would make
  // the search below slow).
  if (markers.size() > max_markers) return std::nullopt;
  std::vector<std::size_t> best;
  for (std::size_t m = 0; m < markers.size(); ++m) {
    if (markers[m].letter != 'A') continue;
    std::vector<std::size_t> chain = chain_from(folded, markers, m);
    // The longest run wins; of equal runs the last, as a stem may hold an "A." of its own.
    if (chain.size() >= best.size()) best = std::move(chain);
  }
  if (best.size() < 2 || best.size() > max_options) return std::nullopt;

  // Any other marker set apart after the run began means the letters were not options: a ninth
  // option, a letter given twice, a text that only looks lettered.
  const std::size_t start = markers[best.front()].at;
  for (std::size_t m = 0; m < markers.size(); ++m) {
    if (markers[m].at < start || markers[m].glued) continue;
    if (std::find(best.begin(), best.end(), m) == best.end()) return std::nullopt;
  }

  std::vector<pasted_option> options;
  for (std::size_t k = 0; k < best.size(); ++k) {
    const marker& mk = markers[best[k]];
    const std::size_t end = k + 1 < best.size() ? markers[best[k + 1]].at : original.size();
    if (!has_text(folded, mk.text_begin, end)) return std::nullopt;
    options.push_back({mk.letter, trimmed_text(original, mk.text_begin, end)});
    if (options.back().text.empty()) return std::nullopt;
  }
  return std::pair{start, std::move(options)};
}

// The options of `original` lettered in capitals, else in lowercase; never mixed, so that a
// lowercase "a.m." inside capital-lettered options stays text.
found_options find_options(std::u32string_view original, std::u32string_view folded) {
  if (found_options found = find_options_of_case(original, folded, false)) return found;
  return find_options_of_case(original, folded, true);
}

// What an exam page shows after the options, for the one who took it: "我的答案：B",
// "得分：0.0分", "正确答案：", "【解析】…". Strong words are that wherever they stand; weak ones
// only at the start of a line or after a space or a mark ("他的得分：90" is an option).
constexpr std::u32string_view strong_residue[] = {
    U"我的答案", U"你的答案", U"学生答案", U"正确答案", U"参考答案", U"标准答案", U"答案解析",
    U"试题解析", U"题目解析", U"本题得分", U"本题分值", U"答题结果", U"正确选项"};
constexpr std::u32string_view weak_residue[] = {U"答案", U"解析", U"得分", U"分值",
                                                U"分数", U"满分", U"难度", U"知识点"};

// "0分", "2.5 分": a score after a residue word's colon.
bool score_follows(std::u32string_view s, std::size_t i) {
  i = skip_spaces(s, i);
  const std::size_t digits = i;
  while (i < s.size() && ((s[i] >= U'0' && s[i] <= U'9') || s[i] == U'.')) ++i;
  return i > digits && skip_spaces(s, i) < s.size() && s[skip_spaces(s, i)] == U'分';
}

// The length of the residue word at s[i...] when what follows makes it one: a colon, a closing
// bracket after an opening one ("【答案】"), or the end of the line when the word is set apart
// ("D.没有正确答案" is an option). A weak word glued to the text before it is residue only with
// a score after its colon ("…时得分：0分", but "他的得分：90" is an option).
std::size_t residue_word_at(std::u32string_view s, std::size_t i) {
  const bool set_apart = i == 0 || is_space(s[i - 1]) || is_punct(s[i - 1]);
  const bool bracketed = i > 0 && (s[i - 1] == U'【' || s[i - 1] == U'[');
  auto colon_after = [&](std::size_t after) {
    const std::size_t j = skip_spaces(s, after);
    return j < s.size() && s[j] == U':' ? j + 1 : 0;
  };
  auto ends_word = [&](std::size_t after) {
    std::size_t j = after;
    while (j < s.size() && s[j] != U'\n' && is_space(s[j])) ++j;
    if (j < s.size() && s[j] == U':') return true;
    if (j < s.size() && (s[j] == U'】' || s[j] == U']')) return bracketed;
    return set_apart && (j == s.size() || s[j] == U'\n');
  };
  for (std::u32string_view word : strong_residue) {
    if (s.substr(i).starts_with(word) && ends_word(i + word.size())) return word.size();
  }
  for (std::u32string_view word : weak_residue) {
    if (!s.substr(i).starts_with(word)) continue;
    if (set_apart && ends_word(i + word.size())) return word.size();
    if (const std::size_t colon = colon_after(i + word.size()); colon && score_follows(s, colon))
      return word.size();
  }
  return 0;
}

// The options of a paste and where they start, with the page's residue after them left out: each
// place a residue word stands is tried as the end of the options, the first that leaves options
// with text wins (a residue word at the start of an option's text leaves it empty, so "B.正确答案：
// 不止一个" stays an option). Without residue, the options of the whole paste.
found_options find_options_before_residue(std::u32string_view original,
                                          std::u32string_view folded) {
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (residue_word_at(folded, i) == 0) continue;
    std::size_t end = i;
    if (end > 0 && (folded[end - 1] == U'【' || folded[end - 1] == U'[')) --end;
    found_options found = find_options(original.substr(0, end), folded.substr(0, end));
    if (found) return found;
  }
  return find_options(original, folded);
}

std::u32string folded_copy(std::u32string_view s) {
  std::u32string out(s);
  for (char32_t& c : out) c = half_width(c);
  return out;
}

}  // namespace

bool may_hold_options(std::string_view utf8) {
  return utf8.find('A') != std::string_view::npos || utf8.find('a') != std::string_view::npos ||
         utf8.find("\xEF\xBC\xA1") != std::string_view::npos ||
         utf8.find("\xEF\xBD\x81") != std::string_view::npos;
}

split_query split_pasted_options(std::string_view utf8) {
  if (!may_hold_options(utf8)) return {std::string(utf8), {}};
  const std::u32string original = decode_utf8(utf8);
  const std::u32string folded = folded_copy(original);
  split_query out;
  auto found = find_options_before_residue(original, folded);
  if (found) {
    std::string stem = encode_utf8(std::u32string_view(original).substr(0, found->first));
    // Options alone, with no question to look up, are searched for as they are.
    if (!normalize_question(stem).empty()) {
      out.stem = std::move(stem);
      out.options = std::move(found->second);
      return out;
    }
  }
  out.stem = std::string(utf8);
  return out;
}

std::vector<pasted_option> parse_stored_options(std::string_view utf8) {
  const std::u32string original = decode_utf8(utf8);
  const std::u32string folded = folded_copy(original);
  if (auto found = find_options(original, folded); found && !has_text(folded, 0, found->first)) {
    return std::move(found->second);
  }
  // One option a line (or between '|'), lettered in order.
  std::vector<pasted_option> options;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= folded.size(); ++i) {
    if (i < folded.size() && folded[i] != U'\n' && folded[i] != U'|') continue;
    if (has_text(folded, begin, i)) {
      if (options.size() == max_options) return {};
      options.push_back(
          {static_cast<char>('A' + options.size()), trimmed_text(original, begin, i)});
    }
    begin = i + 1;
  }
  if (options.size() < 2) return {};
  return options;
}

}  // namespace chati::service
