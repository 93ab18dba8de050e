#include "question/similarity.h"

#include <algorithm>
#include <bit>

namespace chati::service {
namespace {

std::size_t hash_slot(char32_t c, std::size_t mask) {
  return (static_cast<std::size_t>(c) * 0x9E3779B1u) & mask;
}

}  // namespace

lcs_pattern::lcs_pattern(std::u32string_view query) { assign(query); }

void lcs_pattern::assign(std::u32string_view query) {
  size_ = query.size();
  words_ = (query.size() + 63) / 64;
  zero_.assign(words_, 0);
  std::size_t slots = 16;
  while (slots < query.size() * 2) slots *= 2;
  slot_mask_ = slots - 1;
  slot_char_.assign(slots, 0);
  masks_.assign(slots * words_, 0);
  for (std::size_t i = 0; i < query.size(); ++i) {
    // Code point 0 marks a free slot, so a NUL in the query is stored as U+FFFFFFFF.
    const char32_t c = query[i] == 0 ? char32_t(0xFFFFFFFF) : query[i];
    std::size_t s = hash_slot(c, slot_mask_);
    while (slot_char_[s] != 0 && slot_char_[s] != c) s = (s + 1) & slot_mask_;
    slot_char_[s] = c;
    masks_[s * words_ + i / 64] |= std::uint64_t{1} << (i % 64);
  }
}

inline const std::uint64_t* lcs_pattern::masks_of(char32_t c) const {
  if (c == 0) c = char32_t(0xFFFFFFFF);
  std::size_t s = hash_slot(c, slot_mask_);
  while (slot_char_[s] != 0) {
    if (slot_char_[s] == c) return &masks_[s * words_];
    s = (s + 1) & slot_mask_;
  }
  return zero_.data();
}

std::size_t lcs_pattern::lcs(std::u32string_view text) const {
  if (size_ == 0 || text.empty()) return 0;
  if (words_ == 1) {
    // Most queries fit in one word: the same steps without carries between words.
    std::uint64_t v = ~std::uint64_t{0};
    for (char32_t c : text) {
      const std::uint64_t u = v & *masks_of(c);
      v = (v + u) | (v - u);
    }
    if (size_ % 64 != 0) v |= ~std::uint64_t{0} << size_;
    return 64 - static_cast<std::size_t>(std::popcount(v));
  }
  // row_ holds V: a 0 bit at position i counts one more matched character up to query[i].
  row_.assign(words_, ~std::uint64_t{0});
  for (char32_t c : text) {
    const std::uint64_t* m = masks_of(c);
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words_; ++w) {
      const std::uint64_t v = row_[w];
      const std::uint64_t u = v & m[w];
      const std::uint64_t sum = v + u;
      const std::uint64_t with_carry = sum + carry;
      carry = (sum < v || with_carry < sum) ? 1 : 0;
      row_[w] = with_carry | (v - u);
    }
  }
  std::size_t ones = 0;
  for (std::size_t w = 0; w < words_; ++w) {
    std::uint64_t v = row_[w];
    if (w + 1 == words_ && size_ % 64 != 0) v |= ~std::uint64_t{0} << (size_ % 64);
    ones += static_cast<std::size_t>(std::popcount(v));
  }
  return words_ * 64 - ones;
}

double lcs_pattern::ratio(std::u32string_view text) const {
  const std::size_t total = size_ + text.size();
  if (total == 0) return 1.0;
  return 2.0 * static_cast<double>(lcs(text)) / static_cast<double>(total);
}

double lcs_pattern::weighted_lcs(const float* query_weights, std::u32string_view text) const {
  // The heaviest chain of matches (text position, query position), both increasing. For each
  // character of the text, only the query positions holding it are visited (few, as a rule),
  // highest first so that a text position adds to a chain at most once; heaviest_ is a Fenwick
  // tree of the heaviest chain ending at or before each query position. Sums are formed in the
  // order of the chain, as a table over all cells would form them, so the result is the same.
  heaviest_.assign(size_ + 1, 0.0);
  double* const t = heaviest_.data();
  auto lowest_bit = [](std::size_t k) { return k & (~k + 1); };
  for (char32_t c : text) {
    const std::uint64_t* m = masks_of(c);
    for (std::size_t w = words_; w-- > 0;) {
      for (std::uint64_t bits = m[w]; bits != 0;) {
        const int top = 63 - std::countl_zero(bits);
        bits &= ~(std::uint64_t{1} << top);
        const std::size_t j = w * 64 + static_cast<std::size_t>(top);
        double before = 0.0;
        for (std::size_t k = j; k > 0; k -= lowest_bit(k)) before = std::max(before, t[k]);
        const double chain = before + query_weights[j];
        for (std::size_t k = j + 1; k <= size_; k += lowest_bit(k)) t[k] = std::max(t[k], chain);
      }
    }
  }
  double best = 0.0;
  for (std::size_t k = size_; k > 0; k -= lowest_bit(k)) best = std::max(best, t[k]);
  return best;
}

lcs_pattern::aligned lcs_pattern::weighted_alignment(const float* query_weights,
                                                     std::u32string_view text) const {
  // weighted_lcs's chains, each with the text position it starts at (`begin`; npos for the empty
  // chain, which may start anywhere): of chains equally heavy the one starting later is kept, so
  // that the part of the text a match covers is as short as the chains allow.
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  chains_.assign(size_ + 1, aligned{0.0, 0, none, 0});
  aligned* const t = chains_.data();
  auto lowest_bit = [](std::size_t k) { return k & (~k + 1); };
  auto heavier = [](const aligned& a, const aligned& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.begin > b.begin;
  };
  aligned best{};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint64_t* m = masks_of(text[i]);
    for (std::size_t w = words_; w-- > 0;) {
      for (std::uint64_t bits = m[w]; bits != 0;) {
        const int top = 63 - std::countl_zero(bits);
        bits &= ~(std::uint64_t{1} << top);
        const std::size_t j = w * 64 + static_cast<std::size_t>(top);
        aligned before{0.0, 0, none, 0};
        for (std::size_t k = j; k > 0; k -= lowest_bit(k))
          if (heavier(t[k], before)) before = t[k];
        const aligned chain{before.weight + query_weights[j], before.matched + 1,
                            before.begin == none ? i : before.begin, i + 1};
        if (heavier(chain, best)) best = chain;
        for (std::size_t k = j + 1; k <= size_; k += lowest_bit(k))
          if (heavier(chain, t[k])) t[k] = chain;
      }
    }
  }
  return best;
}

double similarity_ratio(std::u32string_view a, std::u32string_view b) {
  return lcs_pattern(a).ratio(b);
}

}  // namespace chati::service
