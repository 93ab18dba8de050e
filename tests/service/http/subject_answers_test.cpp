// Questions of subjects beyond plain text, answered by the real server over HTTP: formulas typed
// in ASCII, a formula with numbers the bank does not hold, questions sharing a long reading
// passage, and English pasted in part.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "percent_encode.h"
#include "raw_http.h"
#include "serving_process.h"
#include "temp_dir.h"

namespace chati::service::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string quadratic_end = " 的两个根为 x₁、x₂，求 x₁ + x₂ 与 x₁x₂ 的值。";

const std::string passage =
    "阅读下面的文字，完成后面的题目。\n"
    "    老家的院子里有一棵枣树，是祖父年轻时亲手种下的。每到秋天，枝头挂满了红红的枣子，"
    "祖父便搬来梯子，让我们几个孩子爬上去摘。母亲站在树下，一边接着我们扔下来的枣子，一边叮嘱"
    "我们小心。那时候的日子并不宽裕，可一院子的笑声，却让人觉得什么都不缺。\n"
    "    后来我去城里读书，又在外地工作，一年难得回去一次。祖父去世以后，院子渐渐荒了，只有那棵"
    "枣树还在，年年照旧开花结果。去年秋天我回到老家，站在树下，看着满树的枣子，忽然明白了祖父"
    "当年为什么总说，树是替人守着家的。人走得再远，只要家里还有一棵树在等着，心就有个落脚的地方。"
    "我摘了一把枣子放进口袋，像小时候那样，一颗一颗地数着，舍不得吃。\n";

class subject_answers : public ::testing::Test {
 protected:
  // Imports the rows (question, answer) and serves the bank.
  void serve(const std::vector<std::pair<std::string, std::string>>& rows) {
    std::string csv = "question,answer\n";
    auto quoted = [](const std::string& s) {
      std::string out = "\"";
      for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
      return out + "\"";
    };
    for (const auto& [q, a] : rows) csv += quoted(q) + "," + quoted(a) + "\n";
    const fs::path file = scratch_.path() / "bank.csv";
    std::ofstream(file) << csv;
    const std::string bank = (scratch_.path() / "bank.sqlite").string();
    const finished_process imported =
        run_server_command({"import", "--bank", bank, file.string()}, scratch_.path());
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
    server_ = std::make_unique<serving_process>(bank, scratch_.path());
    ASSERT_NE(server_->port(), 0) << server_->log();
  }

  raw_response get(const std::string& question, std::string_view headers = {}) const {
    const auto response =
        request_once(server_->port(),
                     get_request("/tmbx/qutimu.php?w=" + percent_encode_all(question), headers));
    if (!response) ADD_FAILURE() << "no response to " << question;
    return response.value_or(raw_response{});
  }

  json get_json(const std::string& question) const {
    return json::parse(get(question, "Accept: application/json\r\n").body);
  }

  temp_dir scratch_;
  std::unique_ptr<serving_process> server_;
};

TEST_F(subject_answers, a_formula_typed_in_ascii_finds_the_typeset_question_with_its_numbers) {
  serve({{"已知方程 x² − 6x + 3 = 0" + quadratic_end, "6；3"},
         {"已知方程 x² + 6x + 3 = 0" + quadratic_end, "−6；3"},
         {"已知方程 x² − 6x − 3 = 0" + quadratic_end, "6；−3"},
         {"已知方程 x² − 5x + 3 = 0" + quadratic_end, "5；3"},
         {"解不等式：3x − 5 ≤ 2x + 7。", "x ≤ 12"},
         {"一件商品原价 240 元，先打 8 折，再降价 15％，现价是多少元？", "163.2 元"},
         {"计算：½ × 48 ÷ 6 =（　　）", "4"}});
  const std::pair<const char*, const char*> cases[] = {
      {"已知方程x^2-6x+3=0的两个根为x1,x2,求x1+x2与x1x2的值", "6；3"},
      {"已知方程x2+6x+3=0的两个根为x1、x2，求x1+x2与x1x2的值。", "−6；3"},
      {"【计算题】已知方程 x^2 - 6x - 3 = 0 的两个根为x1,x2，求x1+x2与x1x2的值（5分）", "6；−3"},
      {"已知方程ｘ^２－５ｘ＋３＝０的两个根为ｘ１，ｘ２，求ｘ１＋ｘ２与ｘ１ｘ２的值", "5；3"},
      {"解不等式:3x-5<=2x+7", "x ≤ 12"},
      {"一件商品原价240元,先打8折,再降价15%,现价是多少元?", "163.2 元"},
      {"计算:1/2*48/6=()", "4"},
  };
  for (const auto& [query, answer] : cases) {
    const json body = get_json(query);
    ASSERT_FALSE(body["matches"].empty()) << query;
    EXPECT_EQ(body["matches"][0]["answer"], answer) << query;
  }
}

TEST_F(subject_answers, a_formula_with_numbers_no_question_has_is_not_answered) {
  serve({{"已知方程 x² − 6x + 3 = 0" + quadratic_end, "6；3"},
         {"已知方程 x² + 6x + 3 = 0" + quadratic_end, "−6；3"}});
  // Another number, another sign, a term missing, a term extra.
  for (const char* query : {"已知方程x^2-6x+4=0的两个根为x1,x2,求x1+x2与x1x2的值",
                            "已知方程x^2-6x-3=0的两个根为x1,x2,求x1+x2与x1x2的值",
                            "已知方程x^2-6x=0的两个根为x1,x2,求x1+x2与x1x2的值",
                            "已知方程x^3+x^2-6x+3=0的两个根为x1,x2,求x1+x2与x1x2的值"}) {
    const json body = get_json(query);
    EXPECT_TRUE(body["matches"].empty()) << query;
    ASSERT_FALSE(body["other_numbers"].empty()) << query;
    EXPECT_NE(body["other_numbers"][0]["question"].get<std::string>().find("x₁x₂"),
              std::string::npos);

    const raw_response page = get(query);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<title>未找到答案"), std::string::npos) << query;
    EXPECT_NE(page.body.find("题目相似，但数字不同"), std::string::npos) << query;
  }
}

TEST_F(subject_answers, questions_sharing_a_long_passage_are_told_apart_by_their_last_sentence) {
  serve({{passage + "下列对文章内容的理解和分析，不正确的一项是（　　）", "C"},
         {passage + "文中作者表达了怎样的思想感情？", "对家乡和亲人的怀念"},
         {passage + "文章第2段在全文中起什么作用？", "承上启下"},
         {passage + "文章第3段在全文中起什么作用？", "点明主旨"}});
  auto with_typo = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::pair<std::string, std::string> cases[] = {
      {passage + "下列对文章内容的理解和分析，不正确的一项是（　　）", "C"},
      {passage + "文中作者表达了怎样的思想感情？", "对家乡和亲人的怀念"},
      {with_typo(passage, "亲手种下", "亲手中下") + "文中作者表达了怎样的思想感情？",
       "对家乡和亲人的怀念"},
      {with_typo(passage, "舍不得吃", "舍不的吃") +
           "下列对文章内容的理解和分析，不正确的一项是（　　）",
       "C"},
      {passage + "文中作者表达了怎样的思想情感？", "对家乡和亲人的怀念"},
      {"1. " + passage + "文章第3段在全文中起什么作用？（4分）", "点明主旨"},
  };
  for (const auto& [query, answer] : cases) {
    EXPECT_EQ(server_->answer_of(query), answer) << query.substr(query.size() - 80);
  }
}

TEST_F(subject_answers, english_pasted_in_part_is_found_and_english_not_in_the_bank_is_not) {
  serve({{"Fill in the blank: The only thing we have to ______ is fear itself, nameless, "
          "unreasoning, unjustified terror which paralyzes needed efforts.",
          "fear"},
         {"Fill in the blank: It is a truth universally acknowledged, that a single man in "
          "possession of a good fortune, must be in ______ of a wife.",
          "want"},
         {"Complete the sentence: The more I learn, the more I realize how much I do not know, "
          "and the more I ______ to learn.",
          "want"},
         {"Which word completes the quotation? Nothing in life is to be feared, it is only to be "
          "______. Now is the time to understand more, so that we may fear less.",
          "understood"}});
  EXPECT_EQ(server_->answer_of("Fill in the blank: It is a truth universally acknowledged, that a "
                               "single man in possession of"),
            "want");
  EXPECT_EQ(server_->answer_of("which word completes the quotation? nothing in life is to be "
                               "feared, it is only to be ______. Now is the time"),
            "understood");
  EXPECT_EQ(server_->answer_of("Fill in the blank: The only thing we have to ______ is fear "
                               "itself, namless, unreasoning"),
            "fear");
  EXPECT_EQ(server_->answer_of("Fill in the blank: The only thing we have in life is the time we "
                               "spend learning what we do not know."),
            "");
}

}  // namespace
}  // namespace chati::service::testing
