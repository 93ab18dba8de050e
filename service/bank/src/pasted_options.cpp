#include "pasted_options.h"

#include <algorithm>
#include <optional>

#include "text/utf8.h"
#include "normalize.h"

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
bool is_upper_letter(char32_t c) { return c >= U'A' && c <= U'Z'; }

bool is_separator(char32_t c) { return c == U'.' || c == U'、' || c == U':' || c == U')'; }

std::size_t skip_spaces(std::u32string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// Every place in `s` (half-width folded) that looks like an option letter.
std::vector<marker> find_markers(std::u32string_view s) {
  std::vector<marker> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t before = i > 0 ? s[i - 1] : U' ';
    if (s[i] == U'(' && i + 2 < s.size() && is_upper_letter(s[i + 1]) && s[i + 2] == U')') {
      if (is_ascii_letter(before)) continue;  // "f(A)"
      std::size_t text = i + 3;
      if (text < s.size() && (s[text] == U'.' || s[text] == U'、')) ++text;
      const bool glued = !(is_space(before) || is_punct(before));
      out.push_back({i, skip_spaces(s, text), static_cast<char>(s[i + 1]), glued});
      i += 2;
      continue;
    }
    if (!is_upper_letter(s[i]) || i + 1 >= s.size() || !is_separator(s[i + 1])) continue;
    if (is_ascii_letter(before) || before == U'(') continue;
    const bool glued = !(is_space(before) || is_punct(before));
    out.push_back({i, skip_spaces(s, i + 2), static_cast<char>(s[i]), glued});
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

// The options of `original` and where they start, or nothing. `folded` is `original` with
// full-width forms folded, code point for code point.
std::optional<std::pair<std::size_t, std::vector<pasted_option>>> find_options(std::u32string_view original,
                                                                              std::u32string_view folded) {
  const std::vector<marker> markers = find_markers(folded);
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

std::u32string folded_copy(std::u32string_view s) {
  std::u32string out(s);
  for (char32_t& c : out) c = half_width(c);
  return out;
}

}  // namespace

bool may_hold_options(std::string_view utf8) {
  return utf8.find('A') != std::string_view::npos || utf8.find("\xEF\xBC\xA1") != std::string_view::npos;
}

split_query split_pasted_options(std::string_view utf8) {
  if (!may_hold_options(utf8)) return {std::string(utf8), {}};
  const std::u32string original = decode_utf8(utf8);
  const std::u32string folded = folded_copy(original);
  split_query out;
  auto found = find_options(original, folded);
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
      options.push_back({static_cast<char>('A' + options.size()), trimmed_text(original, begin, i)});
    }
    begin = i + 1;
  }
  if (options.size() < 2) return {};
  return options;
}

}  // namespace chati::service
