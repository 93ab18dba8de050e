#include "question/similarity.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace chati::service {
namespace {

std::size_t reference_lcs(std::u32string_view a, std::u32string_view b) {
  std::vector<std::vector<std::size_t>> t(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      t[i][j] = a[i - 1] == b[j - 1] ? t[i - 1][j - 1] + 1 : std::max(t[i - 1][j], t[i][j - 1]);
    }
  }
  return t[a.size()][b.size()];
}

// The table over all cells, against which the faster way is checked.
double reference_weighted_lcs(std::u32string_view a, const float* weights, std::u32string_view b) {
  std::vector<std::vector<double>> t(a.size() + 1, std::vector<double>(b.size() + 1, 0.0));
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      t[i][j] = std::max(t[i - 1][j], t[i][j - 1]);
      if (a[i - 1] == b[j - 1]) t[i][j] = std::max(t[i][j], t[i - 1][j - 1] + weights[i - 1]);
    }
  }
  return t[a.size()][b.size()];
}

std::u32string random_text(std::mt19937& rng, std::size_t max_len, char32_t alphabet) {
  std::u32string s(rng() % (max_len + 1), 0);
  // Mostly CJK, some NULs and code points above the BMP to reach every path of the table.
  for (char32_t& c : s)
    c = rng() % 50 == 0 ? 0 : (rng() % 50 == 0 ? 0x20000 : 0x4E00) + rng() % alphabet;
  return s;
}

// The longest a random text may be: in every third round, and in the others.
struct text_lengths {
  std::size_t long_round, other_round;
};

// Round `round`'s two texts: lengths across one and several machine words, small and large
// alphabets in turn.
std::pair<std::u32string, std::u32string> random_pair(std::mt19937& rng, int round,
                                                      text_lengths a_lengths,
                                                      text_lengths b_lengths) {
  const char32_t alphabet = round % 2 ? 4 : 40;
  const bool long_round = round % 3 == 0;
  auto a = random_text(rng, long_round ? a_lengths.long_round : a_lengths.other_round, alphabet);
  auto b = random_text(rng, long_round ? b_lengths.long_round : b_lengths.other_round, alphabet);
  return {std::move(a), std::move(b)};
}

TEST(similarity, bit_parallel_lcs_equals_the_dynamic_programming_one) {
  std::mt19937 rng(7);
  // Lengths across one and several machine words, small and large alphabets.
  for (int round = 0; round < 600; ++round) {
    const auto [a, b] = random_pair(rng, round, {200, 70}, {200, 70});
    ASSERT_EQ(lcs_pattern(a).lcs(b), reference_lcs(a, b)) << "round " << round;
  }
}

TEST(similarity, weighted_lcs_equals_the_dynamic_programming_one) {
  std::mt19937 rng(11);
  for (int round = 0; round < 600; ++round) {
    const auto [a, b] = random_pair(rng, round, {200, 70}, {200, 70});
    std::vector<float> weights(a.size());
    for (float& w : weights) w = static_cast<float>(rng() % 1000) / 97.0f;
    // Equal, not near: the rank of look-alike questions may hang on the last bit.
    ASSERT_EQ(lcs_pattern(a).weighted_lcs(weights.data(), b),
              reference_weighted_lcs(a, weights.data(), b))
        << "round " << round;
  }
}

TEST(similarity, ratio_of_equal_disjoint_and_partial_texts) {
  EXPECT_DOUBLE_EQ(similarity_ratio(U"床前明月光", U"床前明月光"), 1.0);
  EXPECT_DOUBLE_EQ(similarity_ratio(U"床前明月光", U"疑是地上霜"), 0.0);
  EXPECT_DOUBLE_EQ(similarity_ratio(U"床前明月光", U"床前月光"), 8.0 / 9.0);
  EXPECT_DOUBLE_EQ(similarity_ratio(U"", U""), 1.0);
  EXPECT_DOUBLE_EQ(similarity_ratio(U"", U"光"), 0.0);
}

TEST(similarity, weighted_lcs_counts_what_the_heavy_characters_share) {
  const std::u32string q = U"abcd";
  const float w[] = {1, 10, 1, 1};
  const lcs_pattern p(q);
  EXPECT_DOUBLE_EQ(p.weighted_lcs(w, U"abcd"), 13.0);
  // "acd" is the longest common subsequence, but "b" alone weighs more.
  EXPECT_DOUBLE_EQ(p.weighted_lcs(w, U"db"), 10.0);
  EXPECT_DOUBLE_EQ(p.weighted_lcs(w, U"xyz"), 0.0);
}

// The part of the text a weighted LCS lies in starts as late and ends as early as any part
// holding as heavy a common subsequence.
TEST(similarity, weighted_alignment_lies_in_the_shortest_part_of_the_text_holding_it) {
  std::mt19937 rng(13);
  for (int round = 0; round < 600; ++round) {
    const auto [a, b] = random_pair(rng, round, {100, 40}, {200, 70});
    std::vector<float> weights(a.size());
    for (float& w : weights) w = 0.01f + static_cast<float>(rng() % 1000) / 97.0f;
    const auto m = lcs_pattern(a).weighted_alignment(weights.data(), b);
    const double heaviest = reference_weighted_lcs(a, weights.data(), b);
    ASSERT_EQ(m.weight, heaviest) << "round " << round;
    if (heaviest == 0.0) {
      EXPECT_EQ(m.matched, 0u);
      continue;
    }
    ASSERT_LT(m.begin, m.end) << "round " << round;
    ASSERT_LE(m.end, b.size());
    ASSERT_LE(m.matched, std::min(a.size(), m.end - m.begin));
    auto within = [&](std::size_t from, std::size_t to) {
      return reference_weighted_lcs(a, weights.data(), b.substr(from, to - from));
    };
    EXPECT_EQ(within(m.begin, m.end), heaviest) << "round " << round;
    EXPECT_LT(within(m.begin + 1, b.size()), heaviest) << "round " << round;
    EXPECT_LT(within(m.begin, m.end - 1), heaviest) << "round " << round;
  }
}

TEST(similarity, weighted_alignment_of_pastes) {
  const float w[] = {1, 10, 1, 1};
  const lcs_pattern p(U"abcd");
  struct {
    std::u32string_view text;
    std::size_t matched, begin, end;
  } const cases[] = {
      {U"xxabcdyy", 4, 2, 6},  // held whole, inside
      {U"abxxcd", 4, 0, 6},    // held whole, spread out
      {U"abcdabcd", 4, 4, 8},  // held twice: the later
      {U"axbc", 3, 0, 4},      // "d" missing
      {U"db", 1, 1, 2},        // the heavy "b" rather than the longer "d"
      {U"xyz", 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto m = p.weighted_alignment(w, c.text);
    EXPECT_EQ(m.weight, p.weighted_lcs(w, c.text));
    EXPECT_EQ(m.matched, c.matched);
    EXPECT_EQ(m.begin, c.begin);
    EXPECT_EQ(m.end, c.end);
  }
}

}  // namespace
}  // namespace chati::service
