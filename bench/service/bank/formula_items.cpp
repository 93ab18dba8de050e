/*
 * Builds a mathematics bench set from a fixed list of templates, each drawing coefficients from
 * the seeded generator and returning a typeset question with its answer. formula_items fills the
 * bank with up to 260 distinct questions of the first template and 30 of each of the others, using
 * a set of stored texts to drop duplicates. It then alternates queries. Even queries are a stored
 * question, sometimes with a CJK typo, run through typed_in_ascii and labelled with their row. Odd
 * queries alter a number with with_other_numbers and are kept only if the result differs and is
 * not itself stored, so fewer than `queries` queries can come out.
 */
#include "formula_items.h"

#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include "text/utf8.h"

using chati::service::decode_utf8;
using chati::service::encode_utf8;

namespace {

using rng_type = std::mt19937;

// Both ends are inclusive, as with uniform_int_distribution.
int between(rng_type& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>(lo, hi)(rng);
}

// Redraws until the value is nonzero, so a drawn coefficient never makes its term vanish; the
// range must contain a nonzero value.
int nonzero(rng_type& rng, int lo, int hi) {
  for (;;) {
    if (const int v = between(rng, lo, hi); v != 0) return v;
  }
}

bool chance(rng_type& rng, double p) {
  return std::uniform_real_distribution<double>(0, 1)(rng) < p;
}

// Negatives use the typeset minus sign U+2212 rather than the ASCII hyphen, which typed_in_ascii
// later turns back into "-".
std::string num(int v) { return v < 0 ? "−" + std::to_string(-v) : std::to_string(v); }

// " + 3x", " − x", " + 5": a term after the first, as typeset.
std::string term(int k, const std::string& var) {
  const int a = k < 0 ? -k : k;
  // A coefficient of 1 is left out before a variable but kept for a constant: term(1, "x") is " +
  // x", term(1, "") is " + 1" and term(−3, "x") is " − 3x".
  return std::string(k < 0 ? " − " : " + ") + (a == 1 && !var.empty() ? "" : std::to_string(a)) +
         var;
}

// "3x", "−x": a leading term.
std::string lead(int k, const std::string& var) {
  // As in term, a unit coefficient is hidden before a variable, but a leading term carries no " +
  // ", and a negative one gets a bare minus.
  if (k == 1 && !var.empty()) return var;
  if (k == -1 && !var.empty()) return "−" + var;
  return num(k) + var;
}

std::string decimal(int tenths) {
  // Tenths shown as a decimal, with the decimal digit only when it is nonzero: 25 gives "2.5" and
  // 30 gives "3". Callers pass non-negative values.
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "");
}

struct made {
  std::string question, answer;
};

// The slash list in typed_in_ascii mirrors this order, and its static_assert checks that the sizes
// agree.
const std::array<const char*, 13> fractions = {"½", "⅓", "¼", "⅔", "¾", "⅕", "⅖",
                                               "⅗", "⅘", "⅛", "⅜", "⅝", "⅞"};

// Templates of exam questions; each makes one question with numbers drawn at random.
const std::vector<std::function<made(rng_type&)>>& templates() {
  // The list is built once, on the first call. Index 0 must stay the quadratic, because
  // questions_of and the row type label treat it specially.
  static const std::vector<std::function<made(rng_type&)>> all = {
      [](rng_type& r) {
        // For x² + bx + c the roots sum to −b and multiply to c, so b = 3, c = −4 gives "x² + 3x −
        // 4 = 0" with the answers "−3" and "−4".
        const int b = nonzero(r, -12, 12), c = nonzero(r, -15, 15);
        return made{"已知方程 x²" + term(b, "x") + term(c, "") +
                        " = 0 的两个根为 x₁、x₂，求 x₁ + x₂ 与 x₁x₂ 的值。",
                    "x₁ + x₂ = " + num(-b) + "；x₁x₂ = " + num(c)};
      },
      [](rng_type& r) {
        // Drawing c below a keeps a − c positive, so ax − b ≤ cx + d solves to x ≤ (b + d)/(a −
        // c), left unreduced; 5x − 2 ≥ 3x + 4 answers "x ≥ 6/2".
        const int a = between(r, 3, 9), c = between(r, 1, a - 1), b = between(r, 1, 20),
                  d = between(r, 1, 20);
        const bool le = chance(r, 0.5);
        return made{"解不等式：" + lead(a, "x") + term(-b, "") + (le ? " ≤ " : " ≥ ") +
                        lead(c, "x") + term(d, "") + "。",
                    std::string("x ") + (le ? "≤ " : "≥ ") + std::to_string(b + d) + "/" +
                        std::to_string(a - c)};
      },
      [](rng_type& r) {
        const int a = between(r, 2, 99), b = between(r, 2, 20), c = between(r, 2, 9);
        // The answer is truncated to tenths: 7 × 3 ÷ 4 gives 210 / 4 = 52, shown as "5.2".
        return made{"计算：" + std::to_string(a) + " × " + std::to_string(b) + " ÷ " +
                        std::to_string(c) + " =（　　）",
                    decimal(a * b * 10 / c)};
      },
      [](rng_type& r) {
        // A discount of k 折 keeps k tenths of the price, then pct percent more comes off: p = 200,
        // k = 8, pct = 10 gives 200·8·90/1000 = 144 元, using integer division.
        const int p = 10 * between(r, 10, 99), k = between(r, 5, 9), pct = 5 * between(r, 1, 6);
        return made{"一件商品原价 " + std::to_string(p) + " 元，先打 " + std::to_string(k) +
                        " 折，再降价 " + std::to_string(pct) + "％，现价是多少元？",
                    std::to_string(p * k * (100 - pct) / 1000) + " 元"};
      },
      [](rng_type& r) {
        const int a = nonzero(r, -5, 5), b = nonzero(r, -9, 9), c = nonzero(r, -9, 9),
                  d = nonzero(r, -4, 4);
        // The answer is a·d² + b·d + c evaluated with the drawn d.
        return made{"函数 f（x）= " + lead(a, "x²") + term(b, "x") + term(c, "") + "，求 f（" +
                        num(d) + "）的值。",
                    num(a * d * d + b * d + c)};
      },
      [](rng_type& r) {
        // The n-th term of the arithmetic sequence is a + (n − 1)·d.
        const int a = nonzero(r, -20, 20), d = nonzero(r, -6, 6), n = between(r, 5, 30);
        return made{"等差数列 {aₙ} 的首项 a₁ = " + num(a) + "，公差 d = " + num(d) + "，求 a" +
                        std::to_string(n) + " 的值。",
                    num(a + (n - 1) * d)};
      },
      [](rng_type& r) {
        // The radius runs from 1.0 to 30.0 cm in steps of 0.5.
        const int tenths = 5 * between(r, 2, 60);
        return made{"圆的半径为 " + decimal(tenths) + " cm，它的面积是多少平方厘米？（π 取 3.14）",
                    decimal(tenths * tenths * 314 / 10000) + " cm²"};
      },
      [](rng_type& r) {
        const int k = nonzero(r, -9, 9), b = nonzero(r, -12, 12);
        // The x-intercept −b/k is written as an unreduced fraction of the two signed numbers.
        return made{"直线 y = " + lead(k, "x") + term(b, "") + " 与 x 轴的交点坐标是（　　）",
                    "（" + num(-b) + "/" + num(k) + "，0）"};
      },
      [](rng_type& r) {
        const int a = nonzero(r, -9, 9), b = between(r, 1, 9);
        // For b > 0, |x − a| ≥ b splits into x ≤ a − b or x ≥ a + b.
        return made{"若 |x" + term(-a, "") + "| ≥ " + std::to_string(b) + "，求 x 的取值范围。",
                    "x ≤ " + num(a - b) + " 或 x ≥ " + num(a + b)};
      },
      [](rng_type& r) {
        const int n = between(r, 24, 60);
        // The answer names the drawn fraction rather than a count of students.
        const char* f = fractions[r() % fractions.size()];
        return made{"某班有学生 " + std::to_string(n) + " 人，其中男生占 " + f + "，男生有多少人？",
                    std::string("按 ") + f + " 计算"};
      },
      [](rng_type& r) {
        const int a = nonzero(r, -9, 9), b = between(r, 1, 9), c = nonzero(r, -5, 5);
        // (x + a)² − (x − b)(x + b) expands to 2ax + a² + b². The drawn c appears only in the
        // wording.
        return made{"化简：（x" + term(a, "") + "）² − （x − " + std::to_string(b) + "）（x + " +
                        std::to_string(b) + "），其中 x ≠ " + num(c) + "。",
                    lead(2 * a, "x") + term(a * a + b * b, "")};
      },
      [](rng_type& r) {
        const int a = between(r, 1, 9), b = between(r, 1, 99);
        // b is padded to two digits, so a = 3, b = 5 reads "3.05" and answers "305％".
        return made{"把 " + std::to_string(a) + "." + (b < 10 ? "0" : "") + std::to_string(b) +
                        " 化成百分数是（　　）",
                    std::to_string(a * 100 + b) + "％"};
      },
      [](rng_type& r) {
        const int a = between(r, 2, 30), b = between(r, 2, 20), c = between(r, 2, 15);
        return made{"一个长方体的长、宽、高分别是 " + std::to_string(a) + " cm、" +
                        std::to_string(b) + " cm、" + std::to_string(c) +
                        " cm，它的体积是多少立方厘米？",
                    std::to_string(a * b * c)};
      },
      [](rng_type& r) {
        const int a = between(r, 1, 9), b = between(r, 1, 9), c = nonzero(r, -30, 30),
                  d = between(r, 1, 9), e = between(r, 1, 9), f = nonzero(r, -30, 30);
        // The answer is a fixed text, so only the question varies among these rows.
        return made{"解方程组：" + lead(a, "x") + term(b, "y") + " = " + num(c) + "，" +
                        lead(d, "x") + term(-e, "y") + " = " + num(f) + "。",
                    "见解析"};
      },
      [](rng_type& r) {
        const int a = between(r, 2, 9), b = between(r, 2, 99), c = between(r, 2, 12);
        return made{"计算：" + std::to_string(a) + "⁻¹ + " + std::to_string(b) + "⁰ − " +
                        std::to_string(c) + "² 的值是多少？",
                    "见解析"};
      },
      [](rng_type& r) {
        // Drawing q above p keeps sin α below 1.
        const int p = between(r, 1, 8), q = between(r, p + 1, 13);
        return made{"已知 sin α = " + std::to_string(p) + "/" + std::to_string(q) +
                        "，且 α 为锐角，则 cos α 等于多少？",
                    "√(1 − sin²α)"};
      },
  };
  return all;
}

// Questions made of template t; the first template (the quadratic) has the most, as an exam
// bank's drill of one kind.
std::size_t questions_of(std::size_t t) { return t == 0 ? 260 : 30; }

// Returns one random CJK ideograph of text, or 的 when text has none. It is used to swap in a
// character taken from another stored question.
std::u32string random_cjk_from(const std::u32string& text, rng_type& rng) {
  std::u32string cjk;
  for (char32_t c : text) {
    if (c >= 0x4E00 && c <= 0x9FFF) cjk += c;
  }
  return cjk.empty() ? std::u32string(U"的") : std::u32string(1, cjk[rng() % cjk.size()]);
}

// Positions of the numbers (runs of ASCII digits) of `q`.
std::vector<std::pair<std::size_t, std::size_t>> number_spans(const std::u32string& q) {
  // A span starts at a digit and runs over digits and dots, so "3.14" is one span. Subscripts such
  // as ₁ are not ASCII digits and never start a span.
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < q.size();) {
    if (q[i] < U'0' || q[i] > U'9') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < q.size() && ((q[i] >= U'0' && q[i] <= U'9') || q[i] == U'.')) ++i;
    out.emplace_back(start, i - start);
  }
  return out;
}

// A stored question with other numbers: one changed, a sign turned, a term dropped or one added.
std::u32string with_other_numbers(const std::u32string& q, rng_type& rng, std::string& kind) {
  // Returns q unchanged when it has no number or when a sign would be put on a zero; the caller
  // drops unchanged results.
  const auto spans = number_spans(q);
  if (spans.empty()) return q;
  const auto [at, len] = spans[rng() % spans.size()];
  std::u32string out = q;
  switch (rng() % 4) {
    case 0: {
      kind = "formula with other numbers: a number changed";
      const std::u32string now = q.substr(at, len);
      std::u32string other;
      // Redraws until the new text differs from the chosen number, so a decimal such as "3.14" is
      // always replaced.
      do {
        other = decode_utf8(std::to_string(between(rng, 0, 120)));
      } while (other == now);
      out.replace(at, len, other);
      break;
    }
    case 1:
      kind = "formula with other numbers: a sign turned";
      if (q.substr(at, len) == U"0") return q;  // −0 is 0
      // A sign is turned by flipping the operator that term wrote before the number, by removing a
      // bare leading minus, or else by inserting one.
      if (at >= 3 && q.substr(at - 3, 3) == U" + ") {
        out[at - 2] = U'−';
      } else if (at >= 3 && q.substr(at - 3, 3) == U" − ") {
        out[at - 2] = U'+';
      } else if (at >= 1 && q[at - 1] == U'−') {
        out.erase(at - 1, 1);
      } else {
        out.insert(at, U"−");
      }
      break;
    case 2:
      kind = "formula with other numbers: a term missing";
      if (at >= 3 && (q.substr(at - 3, 3) == U" + " || q.substr(at - 3, 3) == U" − ")) {
        std::size_t end = at + len;
        while (end < q.size() && ((q[end] >= U'a' && q[end] <= U'z') || q[end] == U'²')) ++end;
        out.erase(at - 3, end - (at - 3));
      } else {
        // A number with no operator before it, such as a leading coefficient, loses only its
        // digits.
        out.erase(at, len);
      }
      break;
    default:
      kind = "formula with other numbers: a term extra";
      // The extra constant goes right after the number, so "3x" can become "3 + 7x".
      out.insert(at + len, decode_utf8(term(nonzero(rng, -9, 9), "")));
      break;
  }
  return out;
}

}  // namespace

// Maps each code point of the typeset notation to a keyboard form. The caret and space choices are
// drawn once per call, so one query is typed consistently, while × and 。 are chosen at each
// occurrence.
std::string typed_in_ascii(const std::string& text, std::mt19937& rng) {
  const bool caret = chance(rng, 0.6);   // x^2, or x2
  const bool spaces = chance(rng, 0.3);  // the spaces kept
  std::string out;
  for (char32_t c : decode_utf8(text)) {
    switch (c) {
      case U'²': out += caret ? "^2" : "2"; break;
      case U'³': out += caret ? "^3" : "3"; break;
      case U'⁰': out += "^0"; break;
      case U'⁻': out += "^-"; break;
      case U'¹': out += "1"; break;
      case U'₁': out += "1"; break;
      case U'₂': out += "2"; break;
      case U'ₙ': out += "n"; break;
      case U'−': out += "-"; break;
      case U'×': out += chance(rng, 0.7) ? "*" : "·"; break;
      case U'÷': out += "/"; break;
      case U'≤': out += "<="; break;
      case U'≥': out += ">="; break;
      case U'≠': out += "!="; break;
      case U'％': out += "%"; break;
      case U'（': out += "("; break;
      case U'）': out += ")"; break;
      case U'，': out += ","; break;
      case U'：': out += ":"; break;
      case U'、': out += ","; break;
      case U'？': out += "?"; break;
      case U'。': out += chance(rng, 0.5) ? "." : ""; break;
      case U'　': out += " "; break;
      // Plain spaces are all kept or all dropped; the ideographic space becomes one ASCII space
      // either way.
      case U' ':
        if (spaces) out += " ";
        break;
      default: {
        // A fraction character is typed as the slash form at the same place of its list.
        static constexpr std::array<const char*, 13> slash = {"1/2", "1/3", "1/4", "2/3", "3/4",
                                                              "1/5", "2/5", "3/5", "4/5", "1/8",
                                                              "3/8", "5/8", "7/8"};
        static_assert(slash.size() == fractions.size());
        // The code point is re-encoded to compare it with the UTF-8 fraction strings. A character
        // that is not in the list is copied as it was.
        const std::string typed = encode_utf8(std::u32string(1, c));
        bool fraction = false;
        for (std::size_t i = 0; i < fractions.size(); ++i) {
          if (typed == fractions[i]) {
            out += slash[i];
            fraction = true;
            break;
          }
        }
        if (!fraction) out += encode_utf8(std::u32string(1, c));
      }
    }
  }
  return out;
}

subject_set formula_items(unsigned seed, std::size_t queries) {
  rng_type rng(seed);
  subject_set set;
  // Every stored question text. It is used to skip duplicate draws and to reject odd queries that
  // happen to equal a stored question.
  std::set<std::string> stored;
  const auto& all = templates();
  for (std::size_t t = 0; t < all.size(); ++t) {
    // Stops after questions_of(t) distinct questions or after 100 times as many draws, so a
    // template with few distinct outcomes still ends.
    for (std::size_t n = 0, tries = 0; n < questions_of(t) && tries < 100 * questions_of(t);
         ++tries) {
      const made m = all[t](rng);
      if (!stored.insert(m.question).second) continue;
      // Only rows of the first template get a type label.
      set.rows.push_back({m.question, m.answer, "", t == 0 ? "计算题" : ""});
      ++n;
    }
  }
  for (std::size_t k = 0; k < queries; ++k) {
    const std::size_t row = rng() % set.rows.size();
    std::u32string q = decode_utf8(set.rows[row].question);
    // Even k types a stored question; odd k tries a question with other numbers that should match
    // none.
    if (k % 2 == 0) {
      std::string kind = "formula: typed in ASCII";
      if (chance(rng, 0.2)) {
        // A typo in the wording, never in a number.
        std::vector<std::size_t> cjk;
        for (std::size_t i = 0; i < q.size(); ++i) {
          if (q[i] >= 0x4E00 && q[i] <= 0x9FFF) cjk.push_back(i);
        }
        // Only a CJK position of the question is replaced, by a CJK character of a random stored
        // question, so numbers are never touched.
        q[cjk[rng() % cjk.size()]] =
            random_cjk_from(decode_utf8(set.rows[rng() % set.rows.size()].question), rng)[0];
        kind += ", a typo";
      }
      set.queries.push_back({typed_in_ascii(encode_utf8(q), rng), row, kind});
    } else {
      std::string kind;
      const std::u32string other = with_other_numbers(q, rng, kind);
      // A rejected result leaves this k without a query.
      if (other == q || stored.count(encode_utf8(other))) continue;
      set.queries.push_back({typed_in_ascii(encode_utf8(other), rng), subject_query::none, kind});
    }
  }
  return set;
}
