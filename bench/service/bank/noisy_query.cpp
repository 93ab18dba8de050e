/*
 * Implements noisy_query_maker. make applies at most one hard change to the CJK characters of a
 * question (a typo from the pool, a dropped character, or a trim at both ends), then soft noise;
 * decorate applies the soft noise alone. Each step draws from the maker's own generator and
 * appends its name to kinds, joined by '+', as in "typo+label+score".
 */
#include "noisy_query.h"

#include <array>

#include "text/utf8.h"

using chati::service::decode_utf8;
using chati::service::encode_utf8;

namespace {

bool is_cjk(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

void add_kind(std::string& kinds, const char* kind) {
  if (!kinds.empty()) kinds += '+';
  kinds += kind;
}

std::vector<std::size_t> cjk_positions(const std::u32string& q) {
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < q.size(); ++i) {
    if (is_cjk(q[i])) at.push_back(i);
  }
  return at;
}

}  // namespace

void noisy_query_maker::soft_noise(std::u32string& q, std::string& kinds, bool inside_words) {
  // Curly double quotes and the full-width question mark become ASCII, and other visible ASCII
  // moves to full width, so '?' becomes '？' while '？' becomes '?'.
  if (chance(0.3)) {
    for (char32_t& c : q) {
      if (c == U'“' || c == U'”')
        c = U'"';
      else if (c == U'？')
        c = U'?';
      else if (c >= U'!' && c <= U'~')
        c += 0xFEE0;
    }
    add_kind(kinds, "width");
  }
  if (chance(0.3)) {
    const std::size_t n = 1 + below(3);
    for (std::size_t k = 0; k < n; ++k) {
      // Inserts one to three spaces, each half-width or ideographic. With inside_words false, the
      // spot moves forward to the next space or to the end, so words are never split.
      std::size_t at = below(q.size() + 1);
      if (!inside_words) {
        while (at < q.size() && q[at] != U' ') ++at;
      }
      q.insert(q.begin() + static_cast<std::ptrdiff_t>(at), chance(0.5) ? U' ' : U'\u3000');
    }
    add_kind(kinds, "space");
  }
  if (chance(0.3)) {
    static const std::array<std::u32string, 7> labels = {
        U"【单选题】",  U"[填空题]",  U"单选题：", U"（判断题）",
        U"【多选题】 ", U"[简答题] ", U"填空题:"};
    // The question number is added after the label, so it lands in front of it, as in "3、【单选题】…".
    q = labels[below(labels.size())] + q;
    add_kind(kinds, "label");
  }
  if (chance(0.3)) {
    const std::u32string n = decode_utf8(std::to_string(1 + below(60)));
    static const std::array<std::u32string, 5> after = {U".", U"、", U". ", U"．", U"）"};
    // A form equal to the list size picks the 第n题 form, one more choice than the list holds.
    const std::size_t form = below(after.size() + 1);
    q = (form == after.size() ? U"第" + n + U"题 " : n + after[form]) + q;
    add_kind(kinds, "number");
  }
  if (chance(0.3)) {
    static const std::array<std::u32string, 5> scores = {U"（2分）", U"(5.0分)", U"（本题3分）",
                                                         U" [2分]", U"(10 分)"};
    q += scores[below(scores.size())];
    add_kind(kinds, "score");
  }
}

noisy_query_maker::query noisy_query_maker::decorate(const std::string& question,
                                                     bool inside_words) {
  query out;
  std::u32string q = decode_utf8(question);
  soft_noise(q, out.kinds, inside_words);
  out.text = encode_utf8(q);
  return out;
}

noisy_query_maker::query noisy_query_maker::make(const std::string& question) {
  query out;
  std::u32string q = decode_utf8(question);
  const double hard = std::uniform_real_distribution<double>(0, 1)(rng_);
  auto cjk = cjk_positions(q);
  // Each hard change needs enough CJK characters: a typo needs one, a drop more than two and a
  // trim at least six. A draw whose rule cannot apply falls through to the later rules and,
  // failing those, to exact.
  if (hard < 0.3 && !cjk.empty()) {
    q[cjk[below(cjk.size())]] = pool_[below(pool_.size())];
    add_kind(out.kinds, "typo");
  } else if (hard < 0.5 && cjk.size() > 2) {
    q.erase(cjk[below(cjk.size())], 1);
    add_kind(out.kinds, "drop");
  } else if (hard < 0.7 && cjk.size() >= 6) {
    // A copy that misses a few characters at either end (at most a quarter of the question).
    const std::size_t cut = std::max<std::size_t>(1, cjk.size() / 4);
    const std::size_t front = below(cut + 1);
    const std::size_t back = below(cut - front + 1);
    const std::size_t begin = front == 0 ? 0 : cjk[front - 1] + 1;
    const std::size_t end = back == 0 ? q.size() : cjk[cjk.size() - back];
    q = q.substr(begin, end - begin);
    add_kind(out.kinds, "middle");
  } else {
    add_kind(out.kinds, "exact");
  }
  // inside_words is left true here, so stray spaces may split words.
  soft_noise(q, out.kinds);
  out.text = encode_utf8(q);
  return out;
}
