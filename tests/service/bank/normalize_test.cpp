#include "question/normalize.h"

#include <gtest/gtest.h>

#include "text/utf8.h"

namespace chati::service {
namespace {

struct normalize_case {
  const char* input;
  const char* expected;
};

class normalize_table : public ::testing::TestWithParam<normalize_case> {};

TEST_P(normalize_table, gives_the_compared_form) {
  EXPECT_EQ(encode_utf8(normalize_question(GetParam().input)), GetParam().expected)
      << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    questions, normalize_table,
    ::testing::Values(
        normalize_case{"中国的首都是？", "中国的首都是"},
        // full-width to half-width, ASCII lower-cased, spaces of every width dropped
        normalize_case{"ＡＢＣ　１２３ 的 值", "abc123的值"},
        normalize_case{"“床前明月光”的下一句是？", "床前明月光的下一句是"},
        // leading question numbers
        normalize_case{"12.中国的首都是", "中国的首都是"},
        normalize_case{"12. 中国的首都是", "中国的首都是"},
        normalize_case{"３、中国的首都是", "中国的首都是"},
        normalize_case{"(4) 中国的首都是", "中国的首都是"},
        normalize_case{"5）中国的首都是", "中国的首都是"},
        normalize_case{"第6题 中国的首都是", "中国的首都是"},
        normalize_case{"一、中国的首都是", "中国的首都是"},
        // numbers that belong to the question stay
        normalize_case{"3.14是什么数", "3.14是什么数"},
        normalize_case{"2008年奥运会在哪里举办", "2008年奥运会在哪里举办"},
        normalize_case{"1+1=?", "1+1="}, normalize_case{"1、2、3中哪个是质数", "2,3中哪个是质数"},
        // type labels
        normalize_case{"【单选题】中国的首都是", "中国的首都是"},
        normalize_case{"[填空题] 中国的首都是", "中国的首都是"},
        normalize_case{"单选题：中国的首都是", "中国的首都是"},
        normalize_case{"（判断题）月球会发光", "月球会发光"},
        normalize_case{"【单选题，2分】中国的首都是", "中国的首都是"},
        // trailing score notes
        normalize_case{"中国的首都是（2分）", "中国的首都是"},
        normalize_case{"中国的首都是(5.0分)", "中国的首都是"},
        normalize_case{"中国的首都是？（本题3分） ", "中国的首都是"},
        normalize_case{"中国的首都是（　　）。（2分）", "中国的首都是"},
        normalize_case{"中国的首都是（2分）（ ）", "中国的首都是"},
        normalize_case{"中国的首都是[题型:单选]", "中国的首都是"},
        // all of them at once, in any order
        normalize_case{"12.【单选题】中国的首都是？（2分）", "中国的首都是"},
        normalize_case{"【多选题】 3、 中国的首都是 [5 分]", "中国的首都是"},
        // brackets that are part of the question stay (their punctuation goes)
        normalize_case{"【答案】是什么", "答案是什么"},
        normalize_case{"《静夜思》的作者是", "静夜思的作者是"},
        normalize_case{"(a+b)的平方", "a+b的平方"},
        // one script: traditional characters and variant forms compare as simplified ones
        normalize_case{"長亭外，古道邊，芳草碧連天", "长亭外古道边芳草碧连天"},
        normalize_case{"爲為衆眾溫温峯峰", "为为众众温温峰峰"},
        normalize_case{"【單選題】中國的首都是？（2分）", "中国的首都是"},
        normalize_case{"裏面的綫與線", "里面的线与线"},
        // nothing left
        normalize_case{"", ""}, normalize_case{"？？ （2分）", ""},
        // invalid bytes do not crash and do not vanish
        normalize_case{"\xff问题", "\xEF\xBF\xBD问题"}),
    [](const ::testing::TestParamInfo<normalize_case>& info) {
      return std::to_string(info.index);
    });

// Formulas as students type them compare as typeset ones; look-alikes that are other formulas
// stay apart. Each row: two spellings, and whether they must compare alike.
struct notation_case {
  const char* typed;
  const char* stored;
  bool alike;
};

class notation_table : public ::testing::TestWithParam<notation_case> {};

TEST_P(notation_table, compares_spellings_of_one_formula_alike_and_others_apart) {
  const notation_case& c = GetParam();
  const std::u32string typed = normalize_question(c.typed), stored = normalize_question(c.stored);
  if (c.alike) {
    EXPECT_EQ(encode_utf8(typed), encode_utf8(stored)) << c.typed << " / " << c.stored;
  } else {
    EXPECT_NE(encode_utf8(typed), encode_utf8(stored)) << c.typed << " / " << c.stored;
  }
  // Options are compared in the same notation.
  EXPECT_EQ(normalize_option(decode_utf8(c.typed)) == normalize_option(decode_utf8(c.stored)),
            c.alike)
      << c.typed << " / " << c.stored;
}

INSTANTIATE_TEST_SUITE_P(
    formulas, notation_table,
    ::testing::Values(
        notation_case{"x^2-6x+3=0", "x² − 6x + 3 = 0", true},
        notation_case{"x2-6x+3=0", "x² − 6x + 3 = 0", true},
        notation_case{"x1+x2", "x₁ + x₂", true}, notation_case{"x^3", "x³", true},
        notation_case{"10^-3", "10⁻³", true}, notation_case{"-5的绝对值", "−5的绝对值", true},
        notation_case{"－5的绝对值", "−5的绝对值", true}, notation_case{"a–b", "a − b", true},
        notation_case{"3*4", "3 × 4", true}, notation_case{"3·4", "3×4", true},
        notation_case{"2*(x+1)", "2×(x+1)", true}, notation_case{"6/2", "6 ÷ 2", true},
        notation_case{"x<=3", "x ≤ 3", true}, notation_case{"x≦3", "x≤3", true},
        notation_case{"x>=3", "x ≥ 3", true}, notation_case{"x!=3", "x ≠ 3", true},
        notation_case{"ｘ＋１＝２", "x+1=2", true}, notation_case{"1/2的倒数", "½的倒数", true},
        notation_case{"50%的人", "50％的人", true},
        notation_case{"(x+1)(x-1)", "（x+1）（x−1）", true}, notation_case{"2 x + 1", "2x+1", true},
        notation_case{"20 22年", "2022年", true},
        // apart: another formula
        notation_case{"2x", "x2", false}, notation_case{"x+3", "x-3", false},
        notation_case{"-5的绝对值", "5的绝对值", false}, notation_case{"3.14", "314", false},
        notation_case{"(1,2)", "(12)", false}, notation_case{"1/2", "12", false},
        notation_case{"50%", "50", false}, notation_case{"x<3", "x≤3", false},
        notation_case{"3x4", "3×4", false}),
    [](const ::testing::TestParamInfo<notation_case>& info) { return std::to_string(info.index); });

TEST(normalize, keeps_the_chinese_dash_and_a_lone_hyphen_out_of_the_formula) {
  EXPECT_EQ(encode_utf8(normalize_question("长江——中国最长的河流")), "长江中国最长的河流");
  EXPECT_EQ(encode_utf8(normalize_question("长江--中国最长的河流")), "长江中国最长的河流");
  EXPECT_EQ(encode_utf8(normalize_question("下列说法正确的是 - ")), "下列说法正确的是");
}

}  // namespace
}  // namespace chati::service
