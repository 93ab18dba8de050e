// Choice questions pasted with their options, asked of a real `chati-server serve`: the letters
// to pick in JSON and on the page.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include "child_process.h"
#include "percent_encode.h"
#include "raw_http.h"
#include "temp_dir.h"

namespace chati::service::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The binary path is fixed at build time by a compile definition.
const std::string server_binary = CHATI_SERVER_PATH;

class choice_answers : public ::testing::Test {
 protected:
  // Runs once per suite that uses this fixture. It imports a CSV, starts a real server, and learns
  // its port. The heap-held temp_dir and child_process outlive each test until the teardown.
  static void SetUpTestSuite() {
    scratch_ = new temp_dir;
    const fs::path csv = *scratch_ / "questions.csv";
    // Two rows share the stem 下列说法正确的是？ but have different options and answers. Others are stored
    // in traditional characters, or spell true/false differently. One answer is longer than the
    // option it matches.
    std::ofstream(csv)
        << "question,answer,options,type\n"
           "世界上面积最大的洋是？,太平洋,A.大西洋 B.太平洋 C.印度洋 D.北冰洋,单选题\n"
           "下列属于中国古代四大发明的有？,ACD,A.造纸术 B.地动仪 C.指南针 D.火药,多选题\n"
           "下列说法正确的是？,B,A.太阳从西边升起 B.水往低处流 C.鱼会爬树 D.石头会游泳,单选题\n"
           "下列说法正确的是？,A,A.地球绕太阳转 B.月亮会发光 C.冰比水重 D.铁会燃烧成水,单选题\n"
           "维生素C的作用是？,增强免疫力,,\n"
           "公元1066年发生了什么？,诺曼征服,,\n"
           "A和B哪个大？,B,,\n"
           // kept in traditional characters, asked in simplified ones, and the reverse
           "《靜夜思》的作者是？,李白,,填空題\n"
           "長江流經的省級行政區有？,AC,A.四川 B.河南 C.湖北 D.山東,多選題\n"
           "《春晓》的作者是？,孟浩然,,填空题\n"
           // true/false, in the spellings banks use
           "月球本身会发光。,错,,判断题\n"
           "地球是圆的。,√,,判断题\n"
           "水在标准大气压下100℃沸腾。,A,A.对 B.错,判断题\n"
           // answers longer than their option
           "凸透镜对光线有什么作用？,会聚作用,,\n";
    const fs::path bank = *scratch_ / "bank.sqlite";
    // Points the server's data directory into the scratch directory, for both the import and the
    // serve.
    const std::vector<std::string> home = {"XDG_DATA_HOME=" + (*scratch_ / "data").string()};
    const finished_process imported =
        run_to_end({server_binary, "import", "--bank", bank.string(), csv.string()},
                   scratch_->path(), home, std::chrono::seconds(60));
    ASSERT_EQ(imported.exit_code, 0) << imported.err;
    // Port 0 lets the system pick a free port. The chosen port is read back from stdout.
    server_ = new child_process(
        {server_binary, "serve", "--bank", bank.string(), "--listen", "127.0.0.1:0"}, home,
        *scratch_ / "serve.err");
    // The first stdout line must announce the address. A different line, or none within the
    // minute, fails setup and shows the server's stderr.
    const auto line = server_->read_line(std::chrono::seconds(60));
    std::smatch parts;
    ASSERT_TRUE(line && std::regex_match(*line, parts,
                                         std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)")))
        << read_file(*scratch_ / "serve.err");
    port_ = std::stoi(parts[1]);
  }
  // The server is deleted first, and its destructor kills it if it still runs. This happens before
  // the scratch directory it uses is removed.
  static void TearDownTestSuite() {
    delete server_;
    delete scratch_;
  }

  // The question is percent-encoded into w. A missing or non-200 response is recorded as a failure
  // and yields an empty body.
  static std::string get(std::string_view question, bool as_json) {
    const auto response =
        request_once(port_, get_request("/tmbx/qutimu.php?w=" + percent_encode_all(question),
                                        as_json ? "Accept: application/json\r\n" : ""));
    EXPECT_TRUE(response && response->status == 200) << question;
    return response ? response->body : std::string();
  }

  // Shared by every test of the fixture and by pasted_choice, which inherits it. Each suite sets
  // these up and tears them down in turn.
  static inline temp_dir* scratch_ = nullptr;
  static inline child_process* server_ = nullptr;
  static inline int port_ = 0;
};

// One pasted question with the stored answer of its best match. It also holds the letters expected
// in JSON and a fragment expected on the page.
struct paste_case {
  std::string name;
  std::string pasted;
  std::string answer;       // of the best match
  std::string choice;       // in JSON
  std::string answer_line;  // on the page
  // Makes gtest print only the case name, not the raw strings.
  friend void PrintTo(const paste_case& c, std::ostream* out) { *out << c.name; }
};

class pasted_choice : public choice_answers, public ::testing::WithParamInterface<paste_case> {};

TEST_P(pasted_choice, letters_in_json_and_on_the_page) {
  const paste_case& c = GetParam();
  const json body = json::parse(get(c.pasted, true));
  ASSERT_FALSE(body["matches"].empty()) << body.dump();
  EXPECT_EQ(body["matches"][0]["answer"], c.answer);
  EXPECT_EQ(body["matches"][0]["choice"], c.choice);
  const std::string page = get(c.pasted, false);
  EXPECT_NE(page.find(c.answer_line), std::string::npos) << page;
}

// The name generator uses each name as the test name, so names must be unique identifiers. The
// cases show that the choice follows the pasted letters, not the stored ones. In several_answers,
// stored ACD means 造纸术, 指南针 and 火药. These sit at D, B and A in the paste, so the choice is ABD. In
// shuffled, stored B (太平洋) is pasted as C. In the vitamin, era and letter_names cases, the letters
// belong to the question, so no choice is given.
INSTANTIATE_TEST_SUITE_P(
    http, pasted_choice,
    ::testing::Values(
        paste_case{"shuffled", "世界上面积最大的洋是？ A.北冰洋 B.大西洋 C.太平洋 D.印度洋",
                   "太平洋", "C", "<p class=\"choice\">答案：C. 太平洋</p>"},
        paste_case{
            "several_answers",
            "【多选题】下列属于中国古代四大发明的有？\n(A)火药\n(B)指南针\n(C)地动仪\n(D)造纸术",
            "ACD", "ABD",
            "<p class=\"choice\">答案：A、B、D</p>\n<div class=\"chosen\"><p>A. 火药</p><p>B. "
            "指南针</p><p>D. 造纸术</p></div>"},
        paste_case{"look_alike_stem",
                   "下列说法正确的是？A.冰比水重B.地球绕太阳转C.铁会燃烧成水D.月亮会发光", "A", "B",
                   "答案：B. 地球绕太阳转"},
        paste_case{"vitamin_letters_are_the_question", "维生素C的作用是？", "增强免疫力", "",
                   "答案：增强免疫力"},
        paste_case{"era_letters_are_the_question", "A.D.1066年发生了什么？", "诺曼征服", "",
                   "答案：诺曼征服"},
        paste_case{"letter_names_are_the_question", "A和B哪个大？", "B", "", "答案：B"},
        // one script for matching: simplified on a traditional bank, traditional on a simplified
        // one
        paste_case{"simplified_on_traditional", "《静夜思》的作者是？", "李白", "", "答案：李白"},
        paste_case{"traditional_on_simplified", "【填空題】《春曉》的作者是？", "孟浩然", "",
                   "答案：孟浩然"},
        paste_case{"simplified_options_on_traditional",
                   "长江流经的省级行政区有？ A.湖北 B.山东 C.四川 D.河南", "AC", "AC",
                   "<div class=\"chosen\"><p>A. 湖北</p><p>C. 四川</p></div>"},
        paste_case{"traditional_options_on_simplified",
                   "世界上面積最大的洋是？ A.北冰洋 B.大西洋 C.太平洋 D.印度洋", "太平洋", "C",
                   "答案：C. 太平洋"},
        // the page's residue around the options
        paste_case{"lowercase_and_answer_lines",
                   "世界上面积最大的洋是？\na.北冰洋\nb.大西洋\nc.太平洋\nd.印度洋\n我的答案：b "
                   "得分：0.0分\n正确答案：\n答案解析：",
                   "太平洋", "C", "答案：C. 太平洋"},
        paste_case{"tabs_and_reference_answer",
                   "世界上面积最大的洋是？\tA\t北冰洋\tB\t大西洋\tC\t太平洋\tD\t印度洋\t参考答案：A"
                   "、D 分值：2分",
                   "太平洋", "C", "答案：C. 太平洋"},
        paste_case{"letters_alone_on_their_lines",
                   "世界上面积最大的洋是？\nA\n北冰洋\nB\n太平洋\nC\n大西洋\n【解析】略", "太平洋",
                   "B", "答案：B. 太平洋"},
        // true/false in either spelling
        paste_case{"false_as_right_or_wrong", "月球本身会发光。（ ） A.正确 B.错误", "错", "B",
                   "答案：B. 错误"},
        paste_case{"true_as_tick", "地球是圆的。 A.× B.√", "√", "B", "答案：B. √"},
        paste_case{"true_through_stored_letters", "水在标准大气压下100℃沸腾。 A.错误 B.正确", "A",
                   "B", "答案：B. 正确"},
        // an answer that holds its option
        paste_case{"answer_holding_its_option", "凸透镜对光线有什么作用？ A.发散 B.会聚 C.反射",
                   "会聚作用", "B", "答案：B. 会聚"}),
    [](const ::testing::TestParamInfo<paste_case>& info) { return info.param.name; });

TEST_F(choice_answers, a_look_alike_stem_with_other_options_is_no_answer) {
  // The stem matches stored questions closely, but the pasted options agree with neither. So there
  // is no match, while nearest stays above 0.9.
  const json body = json::parse(get("下列说法正确的是？ A.盐是甜的 B.糖是咸的 C.雪是黑的", true));
  EXPECT_TRUE(body["matches"].empty()) << body.dump();
  EXPECT_GT(body["nearest"].get<double>(), 0.9);
  EXPECT_NE(get("下列说法正确的是？ A.盐是甜的 B.糖是咸的 C.雪是黑的", false)
                .find("没有找到足够相近的题目"),
            std::string::npos);
}

TEST_F(choice_answers, the_page_lists_the_options_in_the_order_they_were_pasted) {
  // The options block keeps the pasted order and lettering, not the stored order.
  const std::string page = get("世界上面积最大的洋是？ A.北冰洋 B.大西洋 C.太平洋 D.印度洋", false);
  EXPECT_NE(page.find("<div class=\"options\"><p>A. 北冰洋</p><p>B. 大西洋</p><p>C. "
                      "太平洋</p><p>D. 印度洋</p></div>"),
            std::string::npos)
      << page;
}

TEST_F(choice_answers, a_stem_shared_by_questions_with_other_answers_asks_for_the_options) {
  // Asked without options, the shared stem cannot pick between two answers. Both entries are
  // listed under shared_stem and none under matches.
  const json body = json::parse(get("下列说法正确的是？", true));
  EXPECT_TRUE(body["matches"].empty()) << body.dump();
  ASSERT_EQ(body["shared_stem"].size(), 2u) << body.dump();
  EXPECT_EQ(body["shared_stem"][0]["question"], "下列说法正确的是？");
  const std::string page = get("下列说法正确的是？", false);
  EXPECT_NE(page.find("有 2 道题的题干与此相同"), std::string::npos) << page;
  EXPECT_NE(page.find("请连同选项一起粘贴再查"), std::string::npos) << page;
  // each with its options and its answer, letters with their option's text
  EXPECT_NE(page.find("答案：B. 水往低处流"), std::string::npos) << page;
  EXPECT_NE(page.find("答案：A. 地球绕太阳转"), std::string::npos) << page;
}

TEST_F(choice_answers, a_letter_answer_is_shown_with_its_option_text) {
  // Stored AC with options A.四川 and C.湖北 is shown as each letter with its option text, joined by a
  // full-width semicolon.
  const std::string page = get("长江流经的省级行政区有？", false);
  EXPECT_NE(page.find("答案：A. 四川；C. 湖北"), std::string::npos) << page;
}

}  // namespace
}  // namespace chati::service::testing
