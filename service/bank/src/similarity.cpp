/*
 * Measures how alike two code point strings are by the length of their longest common subsequence.
 * lcs_pattern turns a query into one bit mask per distinct character, stored in an open-addressing
 * table, and then takes any number of texts in time proportional to text length times 64-bit
 * words; ratio gives 2·LCS / (both lengths). weighted_lcs is a plain dynamic program in which each
 * matched query character adds its weight.
 */
#include "similarity.h"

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
  // One bit per query character: 20 characters take one word, 65 take two.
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
    // Bit i of the character's mask marks that query[i] is this character.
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
    // Bits above the query's length are forced to 1 so they count no matches. Example: query "ab",
    // text "ab" leaves 62 ones, so the LCS is 2.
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
      // u is a subset of v's bits, so v - u never borrows and only the addition carries into the
      // next word.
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
  // Both empty counts as identical: 1.0; "ab" against "ab" gives 2·2/4 = 1.0.
  return 2.0 * static_cast<double>(lcs(text)) / static_cast<double>(total);
}

double weighted_lcs(std::u32string_view query, const float* query_weights, std::u32string_view text) {
  // One row, updated in place: `diagonal` keeps the cell that the row overwrote last.
  thread_local std::vector<double> row;
  // query_weights must hold one weight per query character; the row is thread-local so repeated
  // calls reuse its memory.
  row.assign(query.size() + 1, 0.0);
  double* const r = row.data();
  for (char32_t c : text) {
    double diagonal = 0.0;
    for (std::size_t j = 1; j <= query.size(); ++j) {
      const double above = r[j];
      const double best = std::max(above, r[j - 1]);
      const double matched = diagonal + query_weights[j - 1];
      r[j] = query[j - 1] == c ? std::max(best, matched) : best;
      diagonal = above;
    }
  }
  // The last cell is the heaviest common subsequence over the whole query; an empty query or text
  // gives 0.
  return r[query.size()];
}

double similarity_ratio(std::u32string_view a, std::u32string_view b) {
  return lcs_pattern(a).ratio(b);
}

}  // namespace chati::service
