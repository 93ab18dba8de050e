#include "question/normalize.h"

#include <array>

#include "question/question_index.h"
#include "script_fold.h"
#include "text/utf8.h"

namespace chati::service {
namespace {

using text = std::u32string;

// Superscript and subscript digits and signs (x², x₁, 10⁻³) as plain ones: students type "x^2",
// "x2" and "x1".
char32_t plain_digit(char32_t c) {
  if (c == 0xB9) return U'1';
  if (c == 0xB2 || c == 0xB3) return U'2' + (c - 0xB2);
  if (c == 0x2070) return U'0';
  if (c >= 0x2074 && c <= 0x2079) return U'4' + (c - 0x2074);
  if (c >= 0x2080 && c <= 0x2089) return U'0' + (c - 0x2080);
  if (c == 0x207A || c == 0x208A) return U'+';
  if (c == 0x207B || c == 0x208B) return U'-';
  return c;
}

char32_t fold(char32_t c) {
  // Chinese characters and their punctuation, most of any text, need only the script folded.
  if (c > 0x3000 && c < 0xFE00) return fold_script(c);
  c = plain_digit(half_width(c));
  if (c >= U'A' && c <= U'Z') c += 32;
  switch (c) {
    // Minus signs and hyphens typed for them; the dashes of Chinese text (—) stay punctuation.
    case 0x2010:
    case 0x2011:
    case 0x2012:
    case 0x2013:
    case 0x2212:
    case 0xFE63: return U'-';
    case 0x00F7:
    case 0x2215:
    case 0x2044: return U'/';
    case 0x2266: return 0x2264;  // ≦ as ≤
    case 0x2267: return 0x2265;  // ≧ as ≥
    case 0xFE6A: return U'%';
    default: return fold_script(c);
  }
}

}  // namespace

char32_t half_width(char32_t c) {
  if (c >= 0xFF01 && c <= 0xFF5E) return c - 0xFEE0;
  if (c == 0x3000) return U' ';
  return c;
}

bool is_space(char32_t c) {
  return c == U' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000 || c == 0xFEFF;
}

// Punctuation only: symbols that carry meaning in a question (+ = < > $ ...) are kept.
bool is_punct(char32_t c) {
  if (c < 0x80) {
    switch (c) {
      case U'!':
      case U'"':
      case U'#':
      case U'%':
      case U'&':
      case U'\'':
      case U'(':
      case U')':
      case U'*':
      case U',':
      case U'-':
      case U'.':
      case U'/':
      case U':':
      case U';':
      case U'?':
      case U'@':
      case U'[':
      case U'\\':
      case U']':
      case U'_':
      case U'{':
      case U'}': return true;
      default: return false;
    }
  }
  return c == 0xA1 || c == 0xA7 || c == 0xAB || c == 0xB6 || c == 0xB7 || c == 0xBB || c == 0xBF ||
         (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x205E) ||
         (c >= 0x3001 && c <= 0x3003) || (c >= 0x3008 && c <= 0x3011) ||
         (c >= 0x3014 && c <= 0x301F) || c == 0x3030 || c == 0x303D || c == 0x30FB ||
         (c >= 0xFE10 && c <= 0xFE19) || (c >= 0xFE30 && c <= 0xFE4F) ||
         (c >= 0xFE50 && c <= 0xFE6B) || (c >= 0xFF5F && c <= 0xFF65);
}

namespace {

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

bool is_open_bracket(char32_t c) {
  return c == U'(' || c == U'[' || c == U'【' || c == U'〔' || c == U'〖' || c == U'<';
}

bool is_close_bracket(char32_t c) {
  return c == U')' || c == U']' || c == U'】' || c == U'〕' || c == U'〗' || c == U'>';
}

constexpr std::array<std::u32string_view, 40> type_labels = {
    U"单项选择题", U"多项选择题", U"不定项选择题", U"单选题",     U"多选题", U"判断题", U"填空题",
    U"简答题",     U"问答题",     U"名词解释题",   U"名词解释",   U"论述题", U"计算题", U"选择题",
    U"阅读理解",   U"完形填空",   U"案例分析题",   U"材料分析题", U"分析题", U"主观题", U"客观题",
    U"连线题",     U"排序题",     U"解答题",       U"证明题",     U"应用题", U"辨析题", U"综合题",
    U"实验题",     U"作图题",     U"写作题",       U"翻译题",     U"改错题", U"单选",   U"多选",
    U"判断",       U"填空",       U"简答",         U"问答",       U"是非题"};

std::size_t skip_spaces(std::u32string_view s, std::size_t i) {
  while (i < s.size() && is_space(s[i])) ++i;
  return i;
}

// Length of the type label `s` starts with (the longest one), or 0.
std::size_t label_at(std::u32string_view s) {
  std::size_t best = 0;
  for (auto label : type_labels) {
    if (s.starts_with(label) && label.size() > best) best = label.size();
  }
  return best;
}

// "2分", "5.0 分", "本题2分", "共 10 分", "满分5分": the whole of `s`.
bool is_score_note(std::u32string_view s) {
  std::size_t i = skip_spaces(s, 0);
  for (std::u32string_view lead :
       {std::u32string_view(U"本题"), std::u32string_view(U"共"), std::u32string_view(U"满分")}) {
    if (s.substr(i).starts_with(lead)) {
      i = skip_spaces(s, i + lead.size());
      break;
    }
  }
  const std::size_t digits = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  if (i == digits) return false;
  if (i < s.size() && s[i] == U'.') {
    const std::size_t frac = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == frac) return false;
  }
  i = skip_spaces(s, i);
  if (i >= s.size() || s[i] != U'分') return false;
  ++i;
  if (i < s.size() && s[i] == U'值') ++i;
  return skip_spaces(s, i) == s.size();
}

// Bracket contents that are decoration, not question: a type label (possibly followed by a score
// note), a score note alone, or nothing (an answer blank).
bool is_decoration(std::u32string_view inside) {
  inside = inside.substr(skip_spaces(inside, 0));
  // "[题型:多选]"
  if (inside.starts_with(U"题型")) {
    const std::size_t after = skip_spaces(inside, 2);
    if (after < inside.size() && inside[after] == U':')
      inside = inside.substr(skip_spaces(inside, after + 1));
  }
  // The answer blank of a choice question: "（ ）", "(　　)".
  if (inside.empty()) return true;
  if (const std::size_t n = label_at(inside)) {
    std::u32string_view rest = inside.substr(n);
    rest = rest.substr(skip_spaces(rest, 0));
    if (rest.empty()) return true;
    if (rest.front() == U',' || rest.front() == U'、' || rest.front() == U';')
      rest.remove_prefix(1);
    return is_score_note(rest);
  }
  return is_score_note(inside);
}

constexpr std::size_t max_bracket_inside = 16;

// Removes a question number ("12.", "3、", "4)", "第5题", "一、") at s[i...]; returns the index
// after it, or i when there is none.
std::size_t strip_question_number(std::u32string_view s, std::size_t i) {
  std::size_t j = i;
  const bool di = s[j] == U'第';
  if (di) ++j;
  const std::size_t digits = j;
  while (j < s.size() && is_digit(s[j])) ++j;
  const std::size_t nd = j - digits;
  if (nd == 0 && !di && j < s.size() &&
      std::u32string_view(U"一二三四五六七八九十").find(s[j]) != std::u32string_view::npos) {
    if (j + 1 < s.size() && s[j + 1] == U'、') return j + 2;
    return i;
  }
  if (nd == 0 || nd > 4) return i;
  if (di) {
    if (j < s.size() && s[j] == U'题') {
      const std::size_t k = skip_spaces(s, j + 1);
      if (k < s.size() && (s[k] == U'.' || s[k] == U':' || s[k] == U'、' || s[k] == U','))
        return k + 1;
      return j + 1;
    }
    return i;
  }
  if (j >= s.size()) return i;
  switch (s[j]) {
    case U'.':
      // "3.14" is a number in the question, "3. " and "3.中国" are question numbers.
      if (j + 1 < s.size() && is_digit(s[j + 1])) return i;
      return j + 1;
    case U'、':
    case U')':
    case U':':
    case U',': return j + 1;
    default: return i;
  }
}

// Removes one leading decoration at s[i...]; returns the index after it, or i when none. Only one
// question number is removed: in "1、2、3中哪个是质数" the 2 and 3 belong to the question.
std::size_t strip_one_leading(std::u32string_view s, std::size_t i, bool& number_seen) {
  if (i >= s.size()) return i;
  if (is_open_bracket(s[i])) {
    for (std::size_t j = i + 1; j < s.size() && j <= i + 1 + max_bracket_inside; ++j) {
      if (is_close_bracket(s[j])) {
        const std::u32string_view inside = s.substr(i + 1, j - i - 1);
        std::size_t k = skip_spaces(inside, 0), d = k;
        while (d < inside.size() && is_digit(inside[d])) ++d;
        const bool number =
            !number_seen && d > k && d - k <= 4 && skip_spaces(inside, d) == inside.size();
        if (number) number_seen = true;
        if (number || is_decoration(inside)) return j + 1;
        break;
      }
    }
    return i;
  }
  if (const std::size_t n = label_at(s.substr(i))) {
    const std::size_t j = skip_spaces(s, i + n);
    if (j < s.size() && (s[j] == U':' || s[j] == U'】' || s[j] == U']')) return j + 1;
  }
  if (number_seen) return i;
  const std::size_t after = strip_question_number(s, i);
  number_seen = after != i;
  return after;
}

// Removes one trailing decoration ending before `end`; returns the new end, or end when none.
std::size_t strip_one_trailing(std::u32string_view s, std::size_t end) {
  if (end == 0 || !is_close_bracket(s[end - 1])) return end;
  const std::size_t close = end - 1;
  for (std::size_t j = close; j-- > 0 && close - j <= max_bracket_inside + 1;) {
    if (is_open_bracket(s[j])) {
      if (is_decoration(s.substr(j + 1, close - j - 1))) return j;
      return end;
    }
  }
  return end;
}

bool is_trimmable(char32_t c) {
  return is_space(c) || (is_punct(c) && !is_open_bracket(c) && !is_close_bracket(c));
}

}  // namespace

namespace {

bool is_greek(char32_t c) { return c >= 0x3B1 && c <= 0x3C9; }

// What a term of a formula may end or start with: "2x", "(a+b)", "π".
bool ends_term(char32_t c) {
  return is_digit(c) || (c >= U'a' && c <= U'z') || is_greek(c) || c == U')';
}
bool starts_term(char32_t c) {
  return is_digit(c) || (c >= U'a' && c <= U'z') || is_greek(c) || c == U'(' || c == 0x221A;
}

char32_t solid_after(std::u32string_view s, std::size_t i) {
  i = skip_spaces(s, i);
  return i < s.size() ? s[i] : 0;
}
char32_t solid_before(std::u32string_view s, std::size_t i) {
  while (i > 0 && is_space(s[i - 1])) --i;
  return i > 0 ? s[i - 1] : 0;
}

// The one-character fractions as students type them.
std::u32string_view slash_fraction(char32_t c) {
  switch (c) {
    case 0xBC: return U"1/4";
    case 0xBD: return U"1/2";
    case 0xBE: return U"3/4";
    case 0x2150: return U"1/7";
    case 0x2151: return U"1/9";
    case 0x2152: return U"1/10";
    case 0x2153: return U"1/3";
    case 0x2154: return U"2/3";
    case 0x2155: return U"1/5";
    case 0x2156: return U"2/5";
    case 0x2157: return U"3/5";
    case 0x2158: return U"4/5";
    case 0x2159: return U"1/6";
    case 0x215A: return U"5/6";
    case 0x215B: return U"1/8";
    case 0x215C: return U"3/8";
    case 0x215D: return U"5/8";
    case 0x215E: return U"7/8";
    default: return {};
  }
}

// A character that fold_notation may write another way.
bool starts_notation(char32_t c) {
  if (c > 0x22C5) return false;  // past the last of them: Chinese text
  switch (c) {
    case U'<':
    case U'>':
    case U'!':
    case U'^':
    case U'-':
    case U'*':
    case 0xB7:
    case 0xD7:
    case 0x2219:
    case 0x22C5: return true;
    default: return !slash_fraction(c).empty();
  }
}

// Formulas in one notation whatever way they were typed (after fold): "<=" as "≤", ">=" as "≥",
// "!=" as "≠", "x^2" as "x2" (as "x²" is), "½" as "1/2", a minus sign as "−" (which punctuation
// does not drop, so that a sign tells two questions apart) and "*", "·" or "×" between terms as
// "×". A hyphen before no term is left to be dropped as punctuation. s[first] is the first
// character that may change.
void fold_notation(text& s, std::size_t first) {
  text out;
  out.reserve(s.size());
  out.append(s, 0, first);
  for (std::size_t i = first; i < s.size(); ++i) {
    char32_t c = s[i];
    if (const std::u32string_view f = slash_fraction(c); !f.empty()) {
      out += f;
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == U'=' && (c == U'<' || c == U'>' || c == U'!')) {
      out += c == U'<' ? char32_t{0x2264} : c == U'>' ? char32_t{0x2265} : char32_t{0x2260};
      ++i;
      continue;
    }
    if (c == U'^') continue;
    if (c == U'-') {
      if (starts_term(solid_after(s, i + 1))) c = 0x2212;
    } else if (c == U'*' || c == 0xB7 || c == 0x22C5 || c == 0x2219 || c == 0xD7) {
      const char32_t next = solid_after(s, i + 1);
      if (ends_term(solid_before(out, out.size())) && (starts_term(next) || next == U'-')) c = 0xD7;
    }
    out += c;
  }
  s = std::move(out);
}

// Every character folded, then the notation of formulas if there is any: most questions hold
// none, and are not copied again.
void fold_text(text& s) {
  std::size_t first = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = fold(s[i]);
    if (first == s.size() && starts_notation(s[i])) first = i;
  }
  if (first < s.size()) fold_notation(s, first);
}

// Punctuation a formula needs: a decimal point between digits, a fraction bar between terms, a
// percent sign after a number.
bool kept_in_formula(std::u32string_view s, std::size_t i) {
  switch (s[i]) {
    case U'.': return i > 0 && i + 1 < s.size() && is_digit(s[i - 1]) && is_digit(s[i + 1]);
    case U'/': return ends_term(solid_before(s, i)) && starts_term(solid_after(s, i + 1));
    case U'%': return is_digit(solid_before(s, i));
    default: return false;
  }
}

bool is_latin(char32_t c) { return c >= U'a' && c <= U'z'; }

// Keeps the letters, digits and symbols of s[begin, end). Two numbers, or a number and a letter,
// that punctuation kept apart ("1、2", "(3,4)", "x=0，y") stay apart, by a comma: spaces alone
// do not part them ("20 22"). Words of
// alphabetic text stay apart, by one space, so that they can be compared as words.
text compact(std::u32string_view s, std::size_t begin, std::size_t end) {
  text out;
  out.reserve(end - begin);
  bool space_since = false, punct_since = false;
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = s[i];
    if (is_space(c)) {
      space_since = true;
      continue;
    }
    if (is_punct(c) && !kept_in_formula(s, i)) {
      punct_since = true;
      continue;
    }
    if (!out.empty()) {
      if (punct_since && (is_digit(c) || is_latin(c)) &&
          (is_digit(out.back()) || is_latin(out.back())) && (is_digit(c) || is_digit(out.back())))
        out.push_back(U',');
      if ((punct_since || space_since) && is_latin(c) && is_latin(out.back())) out.push_back(U' ');
    }
    space_since = punct_since = false;
    out.push_back(c);
  }
  return out;
}

std::size_t strip_trailing(std::u32string_view s, std::size_t begin) {
  std::size_t end = s.size();
  for (;;) {
    while (end > begin && is_trimmable(s[end - 1]) && !kept_in_formula(s.substr(0, end), end - 1))
      --end;
    const std::size_t next = strip_one_trailing(s.substr(0, end), end);
    if (next == end || next < begin) return end;
    end = next;
  }
}

}  // namespace

std::u32string normalize_option(std::u32string_view option) {
  text s(option);
  fold_text(s);
  return compact(s, 0, strip_trailing(s, 0));
}

std::u32string normalize_question(std::string_view utf8) {
  text s = decode_utf8(utf8);
  fold_text(s);

  std::size_t begin = 0;
  bool number_seen = false;
  for (;;) {
    while (begin < s.size() && is_trimmable(s[begin])) ++begin;
    const std::size_t next = strip_one_leading(s, begin, number_seen);
    if (next == begin) break;
    begin = next;
  }
  return compact(s, begin, strip_trailing(s, begin));
}

std::string query_key(std::string_view utf8_query) {
  return encode_utf8(normalize_question(utf8_query));
}

}  // namespace chati::service
