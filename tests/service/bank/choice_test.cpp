// Choice questions: options set apart from a pasted stem, stored answers read as the letters of
// the pasted options, and lookups where the options decide.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/import_parsers.h"
#include "question/choice.h"
#include "question/normalize.h"
#include "question/pasted_options.h"
#include "question/question.h"
#include "question/question_index.h"
#include "test_support.h"
#include "text/utf8.h"

namespace chati::service {
namespace {

// Options as "A=text|B=text".
std::string shown(const std::vector<pasted_option>& options) {
  // Entries are joined with "|" and the separator goes in front of every entry but the first. For
  // example, options A 北冰洋 and B 大西洋 give "A=北冰洋|B=大西洋". An empty list gives "", which the cases
  // below use to mean "no options found".
  std::string out;
  for (const pasted_option& o : options)
    out += (out.empty() ? "" : "|") + std::string(1, o.letter) + "=" + o.text;
  return out;
}

// One pasted layout and the split expected from it. A case whose stem and options are both ""
// expects split_pasted_options to leave the whole paste as the stem and to find no options.
struct paste_case {
  std::string name;
  std::string pasted;
  std::string stem;     // "" when the whole paste stays the question
  std::string options;  // as shown()
  // gtest prints a parameter through PrintTo, so failure messages show the case name rather than
  // the raw bytes of the struct.
  friend void PrintTo(const paste_case& c, std::ostream* out) { *out << c.name; }
};

class pasted_layouts : public ::testing::TestWithParam<paste_case> {};

TEST_P(pasted_layouts, stem_and_options) {
  const paste_case& c = GetParam();
  // The split's options are compared through shown(), and its stem is compared as text, so
  // trailing spaces, tabs and line ends kept before the first option all count.
  const split_query split = split_pasted_options(c.pasted);
  EXPECT_EQ(shown(split.options), c.options);
  // An empty expected stem stands for the unchanged paste, so the cases that must not split need
  // not repeat their text.
  EXPECT_EQ(split.stem, c.stem.empty() ? c.pasted : c.stem);
}

// Expected options for every case that pastes the four oceans. The full-width and lowercase cases
// expect this same ASCII uppercase form, so letters come back as A to D whatever way they were
// typed.
const std::string ocean = "A=北冰洋|B=大西洋|C=太平洋|D=印度洋";

// The cases fall into groups. Marks between letter and text are dots, 、, colons, brackets, tabs or
// lines of their own. Letters that belong to the stem (A.D., vitamins, names) or a list that
// cannot be options (no stem, one option, 26 letters, a repeated letter, an empty option) give no
// split. Lowercase marks are tried, and page lines after the options are trimmed away. The name
// generator turns each case's name into the test name, so names must stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    choice, pasted_layouts,
    ::testing::Values(
        paste_case{"dots_and_spaces", "世界上面积最大的洋是？ A.北冰洋 B.大西洋 C.太平洋 D.印度洋",
                   "世界上面积最大的洋是？ ", ocean},
        paste_case{"glued", "世界上面积最大的洋是？A.北冰洋B.大西洋C.太平洋D.印度洋",
                   "世界上面积最大的洋是？", ocean},
        paste_case{"enumeration_comma", "最大的洋是 A、北冰洋 B、大西洋 C、太平洋 D、印度洋",
                   "最大的洋是 ", ocean},
        paste_case{"colons", "最大的洋是 A:北冰洋 B：大西洋 C:太平洋 D：印度洋", "最大的洋是 ",
                   ocean},
        paste_case{"brackets", "最大的洋是（ ） (A)北冰洋 （B）大西洋 (C) 太平洋 （D）印度洋",
                   "最大的洋是（ ） ", ocean},
        paste_case{"closing_bracket", "最大的洋是 A)北冰洋 B)大西洋 C）太平洋 D)印度洋",
                   "最大的洋是 ", ocean},
        paste_case{"full_width_letters", "最大的洋是 Ａ．北冰洋 Ｂ．大西洋 Ｃ．太平洋 Ｄ．印度洋",
                   "最大的洋是 ", "A=北冰洋|B=大西洋|C=太平洋|D=印度洋"},
        paste_case{
            "own_lines_and_noise",
            "3.【单选题】最大的洋是？（2分）\nA. 北冰洋\nB. 大西洋\r\nC. 太平洋\nD. 印度洋\n",
            "3.【单选题】最大的洋是？（2分）\n", ocean},
        paste_case{"eight_options", "哪个最大？A.1B.2C.3D.4E.5F.6G.7H.8", "哪个最大？",
                   "A=1|B=2|C=3|D=4|E=5|F=6|G=7|H=8"},
        paste_case{"letters_inside_the_stem", "A.D.1066年发生了什么？ A.诺曼征服 B.百年战争",
                   "A.D.1066年发生了什么？ ", "A=诺曼征服|B=百年战争"},
        paste_case{"vitamin_letters", "维生素A、B、C的作用是？", "", ""},
        paste_case{"era_letters", "A.D.1066年发生了什么？", "", ""},
        paste_case{"letters_as_names", "A和B哪个大？", "", ""},
        paste_case{"options_alone", "A.北冰洋 B.大西洋 C.太平洋", "", ""},
        paste_case{"one_option", "最大的洋是 A.太平洋", "", ""},
        paste_case{"twenty_six_options",
                   "选哪个？ A.a B.b C.c D.d E.e F.f G.g H.h I.i J.j K.k L.l M.m N.n O.o P.p Q.q "
                   "R.r S.s T.t U.u V.v "
                   "W.w X.x Y.y Z.z",
                   "", ""},
        paste_case{"repeated_letter", "选哪个？ A.甲 B.乙 B.丙 C.丁", "", ""},
        paste_case{"empty_option", "选哪个？ A. B.乙 C.丙", "", ""},
        // lowercase letters, never mixed with capitals
        paste_case{"lowercase_dots", "最大的洋是？ a.北冰洋 b.大西洋 c.太平洋 d.印度洋",
                   "最大的洋是？ ", ocean},
        paste_case{"lowercase_commas", "最大的洋是？a、北冰洋 b、大西洋 c、太平洋 d、印度洋",
                   "最大的洋是？", ocean},
        paste_case{"lowercase_brackets", "最大的洋是（ ）(a)北冰洋 (b)大西洋 (c)太平洋 (d)印度洋",
                   "最大的洋是（ ）", ocean},
        paste_case{"lowercase_abbreviations_stay_text", "上午的英文缩写是？ A. a.m. B. p.m.",
                   "上午的英文缩写是？ ", "A=a.m.|B=p.m."},
        paste_case{"lowercase_options_holding_abbreviations",
                   "表示上午的是 a.9 a.m. b.9 p.m. c.21:00", "表示上午的是 ",
                   "A=9 a.m.|B=9 p.m.|C=21:00"},
        paste_case{"abbreviations_alone", "a.m.和p.m.分别表示什么？", "", ""},
        // the page's own lines after the options
        paste_case{"answer_and_score",
                   "最大的洋是？ A.北冰洋 B.大西洋 C.太平洋 D.印度洋 我的答案：B 得分：0.0分",
                   "最大的洋是？ ", ocean},
        paste_case{"answer_lines",
                   "最大的洋是？\nA.北冰洋\nB.大西洋\nC.太平洋\nD."
                   "印度洋\n正确答案：\n答案解析：太平洋面积最大",
                   "最大的洋是？\n", ocean},
        paste_case{"answer_value_looks_like_options",
                   "最大的洋是？ A.北冰洋 B.大西洋 C.太平洋 D.印度洋\n参考答案：A、C",
                   "最大的洋是？ ", ocean},
        paste_case{"bracketed_analysis",
                   "最大的洋是？ A.北冰洋 B.大西洋 C.太平洋 D.印度洋【解析】略", "最大的洋是？ ",
                   ocean},
        paste_case{"glued_answer", "最大的洋是？A.北冰洋B.大西洋C.太平洋D.印度洋我的答案：C",
                   "最大的洋是？", ocean},
        paste_case{"glued_score",
                   "最大的洋是？ A.北冰洋 B.大西洋 C.太平洋 D.印度洋得分：0分\n解析：",
                   "最大的洋是？ ", ocean},
        paste_case{"score_value", "最大的洋是？ A.北冰洋 B.大西洋 C.太平洋 D.印度洋\n分值：2分",
                   "最大的洋是？ ", ocean},
        paste_case{"question_about_answers", "关于标准答案：下列说法正确的是 A.唯一 B.不唯一",
                   "关于标准答案：下列说法正确的是 ", "A=唯一|B=不唯一"},
        paste_case{"option_about_answers",
                   "下列说法正确的是 A.答案：唯一 B.正确答案不止一个 C.没有正确答案",
                   "下列说法正确的是 ", "A=答案：唯一|B=正确答案不止一个|C=没有正确答案"},
        paste_case{"option_with_a_score_in_it", "谁的分高？ A.他的得分：90 B.我的得分：80",
                   "谁的分高？ ", "A=他的得分：90|B=我的得分：80"},
        // tabs, and a letter alone on its line
        paste_case{"tabs", "最大的洋是？\tA.北冰洋\tB.大西洋\tC.太平洋\tD.印度洋", "最大的洋是？\t",
                   ocean},
        paste_case{"tabs_without_marks", "最大的洋是？\nA\t北冰洋\tB\t大西洋\tC\t太平洋\tD\t印度洋",
                   "最大的洋是？\n", ocean},
        paste_case{"letters_on_lines_of_their_own",
                   "最大的洋是？\nA\n北冰洋\nB\n大西洋\nC\n太平洋\nD\n印度洋\n", "最大的洋是？\n",
                   ocean},
        paste_case{"a_letter_ending_a_line_is_text", "维生素 A\n的作用是什么", "", ""}),
    [](const ::testing::TestParamInfo<paste_case>& info) { return info.param.name; });

// Stored options come either lettered on one line or as plain lines that take the letters A, B, C
// in their order. A single unlettered text, or an empty column, yields no options at all.
TEST(stored_options, lettered_text_or_one_per_line) {
  EXPECT_EQ(shown(parse_stored_options("A.大西洋 B.太平洋 C.印度洋")),
            "A=大西洋|B=太平洋|C=印度洋");
  EXPECT_EQ(shown(parse_stored_options("大西洋\n太平洋\n印度洋")), "A=大西洋|B=太平洋|C=印度洋");
  EXPECT_EQ(shown(parse_stored_options("A. 1\nB. 2")), "A=1|B=2");
  EXPECT_EQ(shown(parse_stored_options("只有一个")), "");
  EXPECT_EQ(shown(parse_stored_options("")), "");
}

// One answer as the bank stores it, turned into letters of a paste. stored is the bank's options
// column, "" when the row has none. pasted is only the options part, and choice is the expected
// letters, "" when none can be given.
struct answer_case {
  std::string name;
  std::string answer;
  std::string stored;  // the options column
  std::string pasted;  // the options as pasted, after a stem
  std::string choice;
  friend void PrintTo(const answer_case& c, std::ostream* out) { *out << c.name; }
};

class stored_answers : public ::testing::TestWithParam<answer_case> {};

TEST_P(stored_answers, are_read_as_the_pasted_letters) {
  const answer_case& c = GetParam();
  // A fixed stem goes in front because a paste of options alone is never split. The ASSERT then
  // keeps a case whose paste fails to split from passing for a wrong choice.
  const auto pasted = split_pasted_options("题目是？ " + c.pasted).options;
  ASSERT_FALSE(pasted.empty());
  // The answer is read against the stored options and placed among the pasted ones. For example,
  // in letter_through_shuffled_options the answer B names 上海 in stored_four, and 上海 is C in the
  // paste, so "C".
  EXPECT_EQ(choice_letters(compared_options(pasted), c.answer,
                           compared_options(parse_stored_options(c.stored))),
            c.choice);
}

// Stored options for the cases whose answer is letters. Such letters mean something only through
// this column.
const std::string stored_four = "A.北京 B.上海 C.广州 D.深圳";

// Several letters come back in letter order. For example, ACD in stored_four names 北京, 广州 and 深圳,
// which are B, D and A in the paste, so "ABD". Near texts (one typo, one missing character) still
// match, but numbers and two-character texts must be equal. True/false spellings match each other.
// Containment works both ways, and an answer spread over two options gives no letter.
INSTANTIATE_TEST_SUITE_P(
    choice, stored_answers,
    ::testing::Values(
        answer_case{"text", "上海", "", "A.广州 B.上海 C.北京", "B"},
        answer_case{"text_with_a_typo_in_the_paste", "太平洋", "", "A.大西洋 B.太平样 C.北冰洋",
                    "B"},
        answer_case{"text_with_a_missing_character", "塔克拉玛干沙漠", "",
                    "A.撒哈拉沙漠 B.塔克拉玛沙漠", "B"},
        answer_case{"letter_through_shuffled_options", "B", stored_four,
                    "A.深圳 B.北京 C.上海 D.广州", "C"},
        answer_case{"letters_run_together", "ACD", stored_four, "A.深圳 B.北京 C.上海 D.广州",
                    "ABD"},
        answer_case{"letters_with_enumeration_commas", "A、C、D", stored_four,
                    "A.广州 B.上海 C.深圳 D.北京", "ACD"},
        answer_case{"letters_with_commas", "A,C", stored_four, "A.广州 B.上海 C.深圳 D.北京", "AD"},
        answer_case{"several_texts", "北京、深圳", "", "A.广州 B.深圳 C.北京", "BC"},
        answer_case{"text_with_its_letter", "B. 上海", "", "A.上海 B.北京", "A"},
        answer_case{"letter_without_stored_options", "B", "", "A.北京 B.上海", ""},
        answer_case{"letter_naming_no_stored_option", "E", stored_four, "A.北京 B.上海", ""},
        answer_case{"answer_in_no_pasted_option", "杭州", "", "A.北京 B.上海", ""},
        answer_case{"numbers_must_be_equal", "1066年", "", "A.1067年 B.1215年", ""},
        answer_case{"two_characters_must_be_equal", "南京", "", "A.北京 B.东京", ""},
        // true and false in any spelling, on either side
        answer_case{"true_as_right", "对", "", "A.正确 B.错误", "A"},
        answer_case{"false_as_cross", "错误", "", "A.√ B.×", "B"},
        answer_case{"letter_t", "T", "", "A.错 B.对", "B"},
        answer_case{"letter_f_with_no_option_f", "F", "", "A.√ B.×", "B"},
        answer_case{"yes_no", "否", "", "A.对 B.错", "B"},
        answer_case{"letter_through_true_false_options", "A", "A.对 B.错", "A.错误 B.正确", "B"},
        // a text answer longer or shorter than its option
        answer_case{"answer_holds_the_option", "会聚作用", "", "A.发散 B.会聚 C.反射", "B"},
        answer_case{"answer_inside_the_option", "程序", "",
                    "A.一种硬件 B.人为编写的具有破坏性的程序", "B"},
        answer_case{"option_inside_the_answer", "人为编写的具有破坏性的程序", "",
                    "A.硬件 B.程序 C.细菌", "B"},
        answer_case{"letter_through_an_option_with_a_label_glued_to_it", "B", "A.北京 B.上海",
                    "A.上海单选题： B.北京", "A"},
        answer_case{"several_texts_one_with_a_label_glued_to_it", "北京、深圳", "",
                    "A.深圳 B.广州 C.北京[多选]", "AC"},
        answer_case{"held_by_two_options_is_no_letter", "会聚作用", "", "A.会聚 B.作用", ""},
        answer_case{"a_number_inside_a_longer_one_is_not_held", "100℃", "", "A.10 B.50", ""}),
    [](const ::testing::TestParamInfo<answer_case>& info) { return info.param.name; });

TEST(import_rows, letter_answers_must_name_a_stored_option) {
  // Rows two and three give letters beyond their options; row three's options are two lines, so
  // only A to B. Row four has neither options nor type and is accepted. Row five is typed 单选题 but
  // has no options, so its letter is refused.
  auto opened = open_rows(
      "question,answer,options,type\n"
      "最大的洋是？,C,A.大西洋 B.北冰洋 C.太平洋,单选题\n"
      "最大的洋是？,D,A.大西洋 B.北冰洋 C.太平洋,单选题\n"
      "最大的洋是？,\"A、E\",\"大西洋\n太平洋\",多选题\n"
      "字母表的第二个字母是？,B,,\n"
      "最小的洋是？,D,,单选题\n");
  ASSERT_TRUE(opened.rows) << opened.error;
  std::vector<std::string> errors;
  parsed_row row;
  while (opened.rows->next(row)) errors.push_back(row.error);
  EXPECT_EQ(errors,
            (std::vector<std::string>{"", "answer names option D, but the options are only A to C",
                                      "answer names option E, but the options are only A to B", "",
                                      "answer D names options, but the question has none"}));
}

// A letter means nothing without its options: questions sharing a stem and a letter answer are
// different questions, not duplicates to merge.
TEST(import_command, look_alike_questions_answered_by_the_same_letter_stay_apart) {
  testing::temp_dir dir;
  // All three rows share the stem and the letter B. Only the last two share their options too, so
  // one of them merges and the first stays a question of its own.
  const auto file = dir / "q.csv";
  testing::write_file(file,
                      "question,answer,options\n"
                      "下列说法正确的是？,B,A.水是冰 B.冰是水 C.火是冰\n"
                      "下列说法正确的是？,B,A.月亮发光 B.太阳发光 C.地球发光\n"
                      "下列说法正确的是？,B,A.月亮发光 B.太阳发光 C.地球发光\n");
  // The real server binary runs with the temp directory as its working directory. The bank file
  // does not exist yet, so the import makes it.
  const auto r = testing::run_to_end(
      {CHATI_SERVER_PATH, "import", "--bank", (dir / "b.sqlite").string(), file.string()},
      dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The summary is searched for anywhere in stdout, since more text follows it on that line.
  EXPECT_NE(r.out.find("2 added, 1 merged"), std::string::npos) << r.out;
}

TEST(import_command, a_letter_answer_naming_no_stored_option_is_reported_with_file_and_line) {
  testing::temp_dir dir;
  const auto file = dir / "q.jsonl";
  testing::write_file(file,
                      "{\"question\": \"最大的洋是？\", \"answer\": \"C\", \"options\": "
                      "[\"大西洋\", \"北冰洋\", \"太平洋\"]}\n"
                      "{\"question\": \"最小的洋是？\", \"answer\": \"D\", \"options\": "
                      "[\"大西洋\", \"北冰洋\", \"太平洋\"]}\n");
  const auto r = testing::run_to_end(
      {CHATI_SERVER_PATH, "import", "--bank", (dir / "b.sqlite").string(), file.string()},
      dir.path());
  EXPECT_EQ(r.exit_code, 3) << r.err;  // some rows skipped
  // stderr holds the note about the new bank first, then the skipped row as file:line: message.
  EXPECT_EQ(r.err, "chati-server: no bank at " + (dir / "b.sqlite").string() +
                       " yet: making a new one there\n" + file.string() +
                       ":2: answer names option D, but the options are only A to C\n");
}

// One index serves the whole suite. SetUpTestSuite runs once before its first test and
// TearDownTestSuite once after its last, which is why both members are static pointers.
class choice_lookup_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testing::temp_dir;
    // Each row is question, answer, options, type. Three rows share the stem 下列说法正确的是？ with
    // different answers, one keeps its options inside the question text, and one stores the letter
    // E beyond its options A to D.
    const question_row rows[] = {
        {"世界上面积最大的洋是？", "太平洋", "", "单选题"},
        {"下列说法正确的是？", "B", "A.太阳从西边升起 B.水往低处流 C.鱼会爬树 D.石头会游泳",
         "单选题"},
        {"下列说法正确的是？", "A", "A.地球绕太阳转 B.月亮会发光 C.冰比水重 D.铁会燃烧成水",
         "单选题"},
        {"下列说法正确的是？", "天空是蓝色的", "", ""},
        {"以下哪项不属于哺乳动物？", "鲨鱼", "A.鲸 B.鲨鱼 C.蝙蝠 D.海豚", "单选题"},
        {"中国面积最大的岛屿是？A.海南岛 B.台湾岛 C.崇明岛 D.舟山岛", "B", "", "单选题"},
        // Written by an older import that did not check letters: read, never answered by letter.
        {"以下哪项不属于鸟类？", "E", "A.企鹅 B.鸵鸟 C.蝙蝠 D.麻雀", "单选题"},
    };
    index_ = testing::index_of_rows(*dir_ / "choice.sqlite", rows).release();
  }
  static void TearDownTestSuite() {
    // The index is deleted before the directory that holds its bank file.
    delete index_;
    delete dir_;
  }

  static lookup_result look(std::string_view query) { return index_->lookup(query, 4); }

  static testing::temp_dir* dir_;
  static question_index* index_;
};

// Non-inline static data members need a definition outside the class.
testing::temp_dir* choice_lookup_test::dir_ = nullptr;
question_index* choice_lookup_test::index_ = nullptr;

TEST_F(choice_lookup_test, pasted_options_never_keep_the_stem_from_matching) {
  // The stem is wrapped in a number, a blank bracket and a score, with the options glued together.
  // The stored answer 太平洋 sits at C among the pasted options, and r.options holds all four.
  const auto r = look("1.世界上面积最大的洋是？（ ）A.北冰洋B.大西洋C.太平洋D.印度洋（2分）");
  ASSERT_FALSE(r.matches.empty());
  EXPECT_TRUE(r.matches[0].confident);
  EXPECT_EQ(r.matches[0].answer, "太平洋");
  EXPECT_EQ(r.matches[0].choice, "C");
  EXPECT_EQ(r.options.size(), 4u);
}

TEST_F(choice_lookup_test, options_decide_between_look_alike_stems) {
  // Two stored rows share this stem; only the options tell them apart. This paste holds the row
  // whose stored B is 水往低处流, which is C here.
  const auto first =
      look("下列说法正确的是？ A.石头会游泳 B.鱼会爬树 C.水往低处流 D.太阳从西边升起");
  ASSERT_FALSE(first.matches.empty());
  EXPECT_TRUE(first.matches[0].confident);
  EXPECT_EQ(first.matches[0].answer, "B");
  EXPECT_EQ(first.matches[0].choice, "C");

  const auto second =
      look("下列说法正确的是？\nA.铁会燃烧成水\nB.冰比水重\nC.地球绕太阳转\nD.月亮会发光");
  ASSERT_FALSE(second.matches.empty());
  EXPECT_EQ(second.matches[0].choice, "C");
}

TEST_F(choice_lookup_test, a_stem_stored_with_other_options_is_not_a_confident_match) {
  // The stem is stored, but its options are different animals, so a match on the stem alone may
  // come back only without confidence.
  const auto r = look("以下哪项不属于哺乳动物？ A.老虎 B.青蛙 C.狮子 D.猎豹");
  EXPECT_TRUE(r.matches.empty() || !r.matches[0].confident);
}

TEST_F(choice_lookup_test, a_stored_letter_naming_no_option_gives_no_letter) {
  // The question itself matches with confidence. Its stored letter E names none of A to D, though,
  // so it gives no choice.
  const auto r = look("以下哪项不属于鸟类？ A.企鹅 B.鸵鸟 C.蝙蝠 D.麻雀");
  ASSERT_FALSE(r.matches.empty());
  EXPECT_TRUE(r.matches[0].confident);
  EXPECT_EQ(r.matches[0].choice, "");
}

TEST_F(choice_lookup_test, options_stored_inside_the_question_are_read_too) {
  // The stored question holds its own options, and its answer B, 台湾岛, is C in this paste.
  const auto r = look("中国面积最大的岛屿是？ A.崇明岛 B.舟山岛 C.台湾岛 D.海南岛");
  ASSERT_FALSE(r.matches.empty());
  EXPECT_TRUE(r.matches[0].confident);
  EXPECT_EQ(r.matches[0].choice, "C");
}

TEST_F(choice_lookup_test, without_options_nothing_changes) {
  // A query without options behaves as a plain lookup: the answer as stored, no letter, no options
  // and no shared stem.
  const auto r = look("世界上面积最大的洋是？");
  ASSERT_FALSE(r.matches.empty());
  EXPECT_EQ(r.matches[0].answer, "太平洋");
  EXPECT_EQ(r.matches[0].choice, "");
  EXPECT_TRUE(r.options.empty());
  EXPECT_FALSE(r.shared_stem);
}

TEST_F(choice_lookup_test, a_stem_shared_by_questions_with_other_answers_has_no_one_answer) {
  // No options are pasted, and three stored rows with answers B, A and 天空是蓝色的 share this stem. It
  // is flagged as shared, and every match comes back without confidence.
  const auto r = look("下列说法正确的是");
  EXPECT_TRUE(r.shared_stem);
  ASSERT_GE(r.matches.size(), 3u);
  for (const match& m : r.matches) EXPECT_FALSE(m.confident) << m.question << " " << m.answer;
}

TEST_F(choice_lookup_test, a_near_stem_answering_none_of_the_options_finds_nothing) {
  // One character away from the stored stem, whose answer 太平洋 is not among these options.
  const auto r = look("世界上面积最小的洋是？ A.北冰洋 B.大西洋 C.印度洋");
  // The streamed message is built only when the expectation fails, which needs a non-empty list,
  // so matches[0] is there whenever it is read.
  EXPECT_TRUE(r.matches.empty() || !r.matches[0].confident) << r.matches[0].question;
}

TEST_F(choice_lookup_test, residue_and_lowercase_letters_still_give_the_letter) {
  // Lowercase options with the page's answer and score lines after them still give the uppercase
  // letter C.
  const auto r = look(
      "世界上面积最大的洋是？\na.北冰洋\nb.大西洋\nc.太平洋\nd.印度洋\n我的答案：b "
      "得分：0.0分\n正确答案：c");
  ASSERT_FALSE(r.matches.empty());
  EXPECT_TRUE(r.matches[0].confident);
  EXPECT_EQ(r.matches[0].choice, "C");
}

TEST_F(choice_lookup_test, traditional_pastes_find_simplified_questions) {
  // The query is in traditional characters, stem and options both, and is looked up against rows
  // stored in simplified ones.
  const auto r = look("下列說法正確的是？ A.石頭會游泳 B.魚會爬樹 C.水往低處流 D.太陽從西邊升起");
  ASSERT_FALSE(r.matches.empty());
  EXPECT_TRUE(r.matches[0].confident);
  EXPECT_EQ(r.matches[0].choice, "C");
}

}  // namespace
}  // namespace chati::service
