/*
 * Checks whether a stored question holds numbers other than a query's. Each table case normalises
 * both texts with normalize_question, reads the query's numbers with numbers_in, and compares the
 * verdict of other_numbers with the expected flag. A last test pins the exact list numbers_in
 * reads from one text.
 */
#include "question/question_numbers.h"

#include <gtest/gtest.h>

#include "question/normalize.h"
#include "text/utf8.h"

namespace chati::service {
namespace {

// A query and a stored question (both as typed or stored, normalised here), and whether the
// stored one holds other numbers.
struct numbers_case {
  const char* query;
  const char* stored;
  // True when other_numbers should find numbers in the stored text that the query lacks. Spellings
  // need not agree (x^2 and x², commas and full-width commas), since both sides are normalised
  // first.
  bool other;
};

// An empty fixture, there only so TEST_P can take each numbers_case from the table below.
class numbers_table : public ::testing::TestWithParam<numbers_case> {};

TEST_P(numbers_table, tells_a_question_with_other_numbers) {
  const numbers_case& c = GetParam();
  // The query is normalised once and used both as text and as the source of its numbers; the
  // stored text is normalised inline.
  const std::u32string query = normalize_question(c.query);
  EXPECT_EQ(other_numbers(query, numbers_in(query), normalize_question(c.stored)), c.other)
      << c.query << " / " << c.stored;
}

// For example, 2.50cm and 2.5cm agree, while 25cm and 2.5cm do not; (1,2) and （1，2） agree, but
// (12) does not; 1/2 matches ½. Each test is named by its index, since the question texts cannot
// be test names.
INSTANTIATE_TEST_SUITE_P(
    questions, numbers_table,
    ::testing::Values(
        numbers_case{"已知方程x^2-6x+3=0的两个根", "已知方程 x² − 6x + 3 = 0 的两个根", false},
        numbers_case{"已知方程x^2-6x+4=0的两个根", "已知方程 x² − 6x + 3 = 0 的两个根", true},
        numbers_case{"已知方程x^2+6x+3=0的两个根", "已知方程 x² − 6x + 3 = 0 的两个根", true},
        numbers_case{"已知方程x^2-6x=0的两个根", "已知方程 x² − 6x + 3 = 0 的两个根", true},
        numbers_case{"已知方程x^2-6x+3+1=0的两个根", "已知方程 x² − 6x + 3 = 0 的两个根", true},
        numbers_case{"x^3-6x+3=0的根", "x² − 6x + 3 = 0 的根", true},
        numbers_case{"x^2+11x=0的根", "x² − x + 11 = 0 的根", true},
        numbers_case{"x^2+x+11=0的根", "x² − x + 11 = 0 的根", true},
        numbers_case{"解不等式:3x-6>=x", "解不等式：3x − 6 ≥ x + 19。", true},
        numbers_case{"2x+1=5", "x2+1=5", true},
        numbers_case{"圆的半径是2.50cm，求面积", "圆的半径是2.5cm，求面积", false},
        numbers_case{"圆的半径是25cm，求面积", "圆的半径是2.5cm，求面积", true},
        numbers_case{"点(1,2)到原点的距离", "点（1，2）到原点的距离", false},
        numbers_case{"点(12)到原点的距离", "点（1，2）到原点的距离", true},
        numbers_case{"1/2的倒数是多少", "½的倒数是多少", false},
        numbers_case{"1/3的倒数是多少", "½的倒数是多少", true},
        // page residue is not a number of the question
        numbers_case{"第3题 2x+1=5，求x（2分）", "12. 2x + 1 = 5，求 x", false},
        // a copy of a part of the question is compared with that part
        numbers_case{"已知方程x^2-6x+3=0的两个根为",
                     "已知方程 x² − 6x + 3 = 0 的两个根为 x₁、x₂，求 x₁ + x₂", false},
        numbers_case{"的两个根为x1、x2，求x1+x2",
                     "已知方程 x² − 6x + 3 = 0 的两个根为 x₁、x₂，求 x₁ + x₂", false},
        numbers_case{"23x+1=0的解是多少", "123x + 1 = 0 的解是多少", true},
        numbers_case{"床前明月光的下一句", "床前明月光的下一句是", false}),
    [](const ::testing::TestParamInfo<numbers_case>& info) { return std::to_string(info.index); });

// From the expected list: 03.50 reads as 3.5 and −0 as 0; the superscript ² and subscript ₁ become
// plain digits; −6 keeps its sign and its x. The list's order is not the text's order.
TEST(numbers_in, reads_each_number_with_its_sign_in_one_spelling) {
  EXPECT_EQ(numbers_in(normalize_question("x² − 6x + 03.50 = 0，x₁ = −0")),
            (question_numbers{U"0", U"0", U"1", U"2", U"3.5", U"−6x"}));
}

}  // namespace
}  // namespace chati::service
