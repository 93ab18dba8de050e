#include "question/question_numbers.h"

#include <algorithm>

namespace chati::service {
namespace {

constexpr char32_t minus_sign = 0x2212;

bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A letter of a formula's variable: a Latin letter, or a word of alphabetic text as the index
// compares it (a unit of the Private Use Area).
bool is_variable(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= 0xE000 && c <= 0xF8FF); }

// Part of a number at s[i]: a digit, or a decimal point between digits.
bool in_number(std::u32string_view s, std::size_t i) {
  return is_digit(s[i]) ||
         (s[i] == U'.' && i > 0 && i + 1 < s.size() && is_digit(s[i - 1]) && is_digit(s[i + 1]));
}

// What a formula is written with: a copy that starts or ends inside one is widened to all of it.
bool in_formula(char32_t c) {
  return is_digit(c) || (c >= U'a' && c <= U'z') ||
         std::u32string_view(U".,+=<>%()/×÷≤≥≠−").find(c) != std::u32string_view::npos;
}

// "−05.50" as "−5.5", "−0" as "0".
std::u32string spelled(std::u32string_view n) {
  const bool negative = !n.empty() && n.front() == minus_sign;
  if (negative) n.remove_prefix(1);
  const std::size_t dot = n.find(U'.');
  std::u32string_view whole = n.substr(0, dot);
  std::u32string_view fraction = dot == n.npos ? std::u32string_view{} : n.substr(dot + 1);
  while (whole.size() > 1 && whole.front() == U'0') whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == U'0') fraction.remove_suffix(1);
  std::u32string out;
  if (negative && !(whole == U"0" && fraction.empty())) out += minus_sign;
  out += whole;
  if (!fraction.empty()) {
    out += U'.';
    out += fraction;
  }
  return out;
}

// Characters that a query's first or last ones are looked for in the stored question by, to find
// the part of it a partial copy holds.
constexpr std::size_t edge_chars = 4;

}  // namespace

question_numbers numbers_in(std::u32string_view s) {
  question_numbers out;
  for (std::size_t i = 0; i < s.size();) {
    // A term with no number but a sign: "− x" is "−1x".
    if (s[i] == minus_sign && i + 1 < s.size() && is_variable(s[i + 1])) {
      out.push_back({minus_sign, s[i + 1]});
      i += 2;
      continue;
    }
    if (!is_digit(s[i])) {
      ++i;
      continue;
    }
    const bool signed_number = i > 0 && s[i - 1] == minus_sign;
    // A number after a variable is its index or power ("x2", "a1"); one before a variable is its
    // coefficient, and goes with it ("6x" is not "6").
    const bool coefficient = !(i > 0 && is_variable(s[i - 1]));
    const std::size_t start = signed_number ? i - 1 : i;
    while (i < s.size() && in_number(s, i)) ++i;
    std::u32string number = spelled(s.substr(start, i - start));
    if (coefficient && i < s.size() && is_variable(s[i])) number += s[i];
    out.push_back(std::move(number));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool other_numbers(std::u32string_view query, const question_numbers& query_numbers,
                   std::u32string_view stored) {
  if (query_numbers.empty() && std::none_of(stored.begin(), stored.end(), is_digit) &&
      stored.find(minus_sign) == stored.npos)
    return false;
  std::u32string_view part = stored;
  if (query.size() < stored.size() && query.size() >= 2 * edge_chars) {
    const std::size_t head = stored.find(query.substr(0, edge_chars));
    const std::size_t tail = stored.rfind(query.substr(query.size() - edge_chars));
    std::size_t begin = head == stored.npos ? 0 : head;
    std::size_t end =
        tail == stored.npos || tail + edge_chars < begin ? stored.size() : tail + edge_chars;
    // A copy that starts or ends inside a formula holds all of it: "23x" of "123x", "3x − 6 ≥ x"
    // of "3x − 6 ≥ x + 19" are other formulas, not parts of these.
    if (in_formula(query.front())) {
      while (begin > 0 && in_formula(stored[begin - 1])) --begin;
    }
    if (in_formula(query.back())) {
      while (end < stored.size() && in_formula(stored[end])) ++end;
    }
    part = stored.substr(begin, end - begin);
  }
  return numbers_in(part) != query_numbers;
}

}  // namespace chati::service
