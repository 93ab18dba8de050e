#include <gtest/gtest.h>

#include <thread>

#include "live/live_index.h"
#include "question/normalize.h"
#include "search/ngram_index.h"
#include "sqlite/connection.h"
#include "store/bank_store.h"
#include "test_support.h"
#include "text/utf8.h"

namespace chati::service {
namespace {

using testing::temp_dir;

// Questions that look alike on purpose: shared templates, shared words, near-identical titles.
const question_row fixture[] = {
    {"中国的首都是？", "北京", "A.北京 B.上海 C.广州 D.深圳", "单选题"},
    {"日本的首都是？", "东京", "", ""},
    {"中国最长的河流是？", "长江", "", ""},
    {"世界上最长的河流是？", "尼罗河", "", ""},
    {"“床前明月光”的下一句是？", "疑是地上霜", "", "诗词"},
    {"“疑是地上霜”的上一句是？", "床前明月光", "", "诗词"},
    {"“床前明月光”出自哪首诗？", "李白《静夜思》", "", "诗词"},
    {"“白日依山尽”的下一句是？", "黄河入海流", "", "诗词"},
    {"“欲穷千里目”的下一句是？", "更上一层楼", "", "诗词"},
    {"《静夜思》的作者是？", "李白", "", "诗词"},
    {"《登鹳雀楼》的作者是？", "王之涣", "", "诗词"},
    {"光合作用的产物是什么？", "有机物和氧气", "", ""},
    {"细胞的“动力车间”是？", "线粒体", "", ""},
    {"牛顿第二定律的公式是？", "F=ma", "", ""},
    {"一个三角形的内角和是多少度？", "180度", "", ""},
    {"光年", "天文学上的长度单位", "", "名词解释"},
    {"π", "圆周率", "", "名词解释"},
    {"月球本身会发光。", "错误", "", "判断题"},
};

class lookup_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new temp_dir;
    index_ = testing::index_of_rows(*dir_ / "fixture.sqlite", fixture).release();
  }
  static void TearDownTestSuite() {
    delete index_;
    delete dir_;
  }
  static temp_dir* dir_;
  static question_index* index_;
};

temp_dir* lookup_test::dir_ = nullptr;
question_index* lookup_test::index_ = nullptr;

TEST_F(lookup_test, noisy_queries_find_their_question) {
  struct {
    const char* query;
    const char* question;
  } const cases[] = {
      {"中国的首都是？", "中国的首都是？"},
      {"12.【单选题】中国的首都是（ ）（2分）", "中国的首都是？"},
      {"中国的首度是", "中国的首都是？"},                        // typo
      {"日本首都是", "日本的首都是？"},                          // dropped character
      {"１２．世界上最长的　河流是？", "世界上最长的河流是？"},  // full-width number, spacing
      {"床前明月光的下一句", "“床前明月光”的下一句是？"},        // copied without its end
      {"\"床前明月光\"出自哪首诗?(5.0分)", "“床前明月光”出自哪首诗？"},
      {"疑是地上霜 的上一句是", "“疑是地上霜”的上一句是？"},
      {"“白日依山近”的下一句是", "“白日依山尽”的下一句是？"},
      {"3、《静夜思》作者是", "《静夜思》的作者是？"},
      {"[填空题]光合作用的产物是什么", "光合作用的产物是什么？"},
      {"细胞的动力车间是", "细胞的“动力车间”是？"},
      {"牛顿第二定律公式", "牛顿第二定律的公式是？"},
      {"判断题：月球本身会发光（ ）", "月球本身会发光。"},
  };
  for (const auto& c : cases) {
    const auto r = index_->lookup(c.query, 3);
    ASSERT_FALSE(r.matches.empty()) << c.query;
    EXPECT_EQ(r.matches[0].question, c.question) << c.query;
    EXPECT_TRUE(r.matches[0].confident) << c.query << " scored " << r.matches[0].score;
  }
}

TEST_F(lookup_test, questions_the_bank_cannot_answer_get_no_confident_match) {
  const char* const cases[] = {
      "法国的国歌叫什么名字？",
      "“春眠不觉晓”的下一句是？",  // same template, other poem
      "《春晓》的作者是？",
      "量子纠缠现象最早由哪位科学家提出？",
      "TCP三次握手的第二步发送什么报文？",
      "的下一句是",
      "hello world",
  };
  for (const char* q : cases) {
    const auto r = index_->lookup(q, 3);
    for (const auto& m : r.matches)
      EXPECT_FALSE(m.confident) << q << " -> " << m.question << " " << m.score;
  }
}

TEST_F(lookup_test, one_and_two_character_queries) {
  auto top = [](const char* q) {
    const auto r = index_->lookup(q, 3);
    return r.matches.empty() ? std::string("-")
                             : r.matches[0].question + (r.matches[0].confident ? "" : " ?");
  };
  EXPECT_EQ(top("光年"), "光年");
  EXPECT_EQ(top("【名词解释】光年"), "光年");
  EXPECT_EQ(top("π"), "π");
  EXPECT_EQ(top("光"), "光年 ?");  // a near miss, shown but not trusted
  EXPECT_EQ(top("镁"), "-");
}

TEST_F(lookup_test, result_shape) {
  auto r = index_->lookup(" 3、【单选题】中国的首都是？（2分）", 3);
  EXPECT_EQ(r.understood, "中国的首都是");
  ASSERT_EQ(r.matches.size(), 3u);
  EXPECT_EQ(r.matches[0].answer, "北京");
  EXPECT_EQ(r.matches[0].options, "A.北京 B.上海 C.广州 D.深圳");
  EXPECT_EQ(r.matches[0].type, "单选题");
  EXPECT_DOUBLE_EQ(r.matches[0].score, 1.0);
  for (std::size_t i = 1; i < r.matches.size(); ++i) {
    EXPECT_LE(r.matches[i].score, r.matches[i - 1].score);
    EXPECT_GE(r.matches[i].score, 0.0);
  }
  EXPECT_EQ(index_->lookup("中国的首都是", 1).matches.size(), 1u);
  EXPECT_TRUE(index_->lookup("中国的首都是", 0).matches.empty());
  EXPECT_TRUE(index_->lookup("", 5).matches.empty());
  EXPECT_TRUE(index_->lookup("【单选题】（2分）", 5).matches.empty());
  EXPECT_EQ(index_->size(), std::size(fixture));
}

TEST_F(lookup_test, concurrent_lookups_agree_with_sequential_ones) {
  const char* const queries[] = {"中国的首都是", "床前明月光的下一句", "光年",
                                 "光",           "美国的首都是",       "牛顿第二定律"};
  std::vector<std::string> expected;
  for (const char* q : queries) {
    const auto r = index_->lookup(q, 3);
    expected.push_back(r.matches.empty() ? "" : r.matches[0].question);
  }
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const std::size_t i = static_cast<std::size_t>(round + t) % std::size(queries);
        const auto r = index_->lookup(queries[i], 3);
        if ((r.matches.empty() ? "" : r.matches[0].question) != expected[i])
          ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

// Thousands of questions pairing the same few phrases in two templates, so that every phrase's
// grams share one long posting list, lists of different phrases are alike in length, and the
// template's lists are longer still: the question holding both phrases of a query must win over
// the many holding one of them.
TEST(ngram_index, of_questions_sharing_phrases_the_one_with_both_wins) {
  std::vector<std::u32string> phrases;
  for (char32_t p = 0; p < 80; ++p) {
    std::u32string phrase;
    for (char32_t c = 0; c < 5; ++c) phrase += static_cast<char32_t>(0x5000 + p * 5 + c);
    phrases.push_back(phrase);
  }
  auto question = [&](std::size_t a, std::size_t b, bool relation) {
    return relation ? U"请解释“" + phrases[a] + U"”与“" + phrases[b] + U"”的关系。"
                    : U"“" + phrases[a] + U"，" + phrases[b] + U"”的下一句是？";
  };
  ngram_index::builder builder;
  for (std::size_t a = 0; a < phrases.size(); ++a) {
    for (std::size_t b = 0; b < phrases.size(); ++b) {
      for (bool relation : {false, true}) {
        const std::string q = encode_utf8(question(a, b, relation));
        builder.add(question_row{q, "答案", "", ""}, encode_utf8(normalize_question(q)));
      }
    }
  }
  const ngram_index index = std::move(builder).build();

  struct {
    std::size_t a, b;
    bool relation;
    std::u32string (*noise)(std::u32string);
  } const cases[] = {
      {3, 77, false, [](std::u32string q) { return q; }},
      {77, 3, false, [](std::u32string q) { return q.substr(3); }},  // cut at the start
      {50, 50, true,
       [](std::u32string q) { return q.replace(5, 1, U"错"); }},        // typo in the first phrase
      {21, 68, true, [](std::u32string q) { return q.erase(12, 1); }},  // dropped from the second
      {0, 79, false, [](std::u32string q) { return q.substr(0, q.size() - 4); }},  // cut at the end
  };
  for (const auto& c : cases) {
    const std::string query = encode_utf8(c.noise(question(c.a, c.b, c.relation)));
    const auto r = index.lookup(query, 5);
    ASSERT_FALSE(r.matches.empty()) << query;
    EXPECT_EQ(r.matches[0].question, encode_utf8(question(c.a, c.b, c.relation))) << query;
    EXPECT_TRUE(r.matches[0].confident) << query << " scored " << r.matches[0].score;
  }
}

// Questions of five phrases out of eight, so that every gram of a query, even its rarest, is held
// by thousands of questions (more than a lookup could once count), all of one length: the question
// holding the query's five phrases is found wherever it is in the bank.
TEST(ngram_index, finds_its_question_however_long_the_rarest_list) {
  std::vector<std::u32string> phrases;
  for (char32_t p = 0; p < 8; ++p) {
    std::u32string phrase;
    for (char32_t c = 0; c < 3; ++c) phrase += static_cast<char32_t>(0x6000 + p * 3 + c);
    phrases.push_back(phrase);
  }
  auto question = [&](std::size_t n) {
    std::u32string q;
    for (int slot = 0; slot < 5; ++slot, n /= 8) q += (slot ? U"与" : U"") + phrases[n % 8];
    return q;
  };
  ngram_index::builder builder;
  for (std::size_t n = 0; n < 8 * 8 * 8 * 8 * 8; ++n) {
    const std::string q = encode_utf8(question(n));
    builder.add(question_row{q, "答案", "", ""}, encode_utf8(normalize_question(q)));
  }
  const ngram_index index = std::move(builder).build();

  struct {
    std::size_t n;
    std::u32string (*noise)(std::u32string);
  } const cases[] = {
      {7 + 8 * (6 + 8 * (5 + 8 * (4 + 8 * 3))), [](std::u32string q) { return q; }},
      {3 + 8 * (4 + 8 * (5 + 8 * (6 + 8 * 7))), [](std::u32string q) { return q.substr(2); }},
      {7 + 8 * (1 + 8 * (6 + 8 * (0 + 8 * 5))),
       [](std::u32string q) { return q.replace(9, 1, U"错"); }},
      {5 + 8 * (0 + 8 * (2 + 8 * (7 + 8 * 6))), [](std::u32string q) { return q.erase(13, 1); }},
      {2 + 8 * (0 + 8 * (3 + 8 * (1 + 8 * 4))),
       [](std::u32string q) { return q.replace(1, 1, U"错"); }},
  };
  for (const auto& c : cases) {
    const std::string query = encode_utf8(c.noise(question(c.n)));
    const auto r = index.lookup(query, 5);
    ASSERT_FALSE(r.matches.empty()) << query;
    EXPECT_EQ(r.matches[0].question, encode_utf8(question(c.n))) << query;
    EXPECT_TRUE(r.matches[0].confident) << query << " scored " << r.matches[0].score;
  }
}

// Questions of one template pairing phrases of a few common characters, and a few whose first
// phrase is of characters no other question holds, which weigh the most: a query pasted from the
// middle of one of those, its rare characters mostly cut off, finds it before the many questions
// lacking one character of the query; a query that is a question itself finds that one before a
// longer question holding it; and a small part of a long question, or a query worded like the
// questions around a phrase none of them holds, stays unconfident.
TEST(ngram_index, a_paste_from_the_middle_finds_the_question_holding_it) {
  std::vector<std::u32string> common, rare;
  for (std::size_t p = 0; p < 24; ++p) {
    std::u32string phrase;
    for (std::size_t i = 0; i < 5; ++i)
      phrase += static_cast<char32_t>(0x5000 + (p + i * (1 + p / 12)) % 12);
    common.push_back(phrase);
  }
  for (char32_t r = 0; r < 6; ++r) {
    std::u32string phrase;
    for (char32_t i = 0; i < 5; ++i) phrase += static_cast<char32_t>(0x6000 + r * 5 + i);
    rare.push_back(phrase);
  }
  auto question = [](const std::u32string& a, const std::u32string& b) {
    return a + U"的作者在" + b + U"中表达了什么感情？";
  };
  const std::u32string inside = U"的作者在" + common[8] + U"中表达了什么";
  const std::u32string passage =
      question(rare[3], common[3]) + U"请结合" + rare[4] + U"写作的背景与全诗的结构作答";
  std::vector<std::u32string> questions{inside, passage};
  for (const auto& a : common)
    for (const auto& b : common) questions.push_back(question(a, b));
  for (std::size_t r = 0; r < 3; ++r) questions.push_back(question(rare[r], common[r]));
  ngram_index::builder builder;
  for (const auto& q : questions) {
    const std::string text = encode_utf8(q);
    builder.add(question_row{text, "答案", "", ""}, encode_utf8(normalize_question(text)));
  }
  const ngram_index index = std::move(builder).build();

  struct {
    std::u32string query;
    std::u32string question;  // empty: no match is confident
  } const cases[] = {
      // Cut at both ends, the rare characters all but one of them.
      {rare[0].substr(4) + U"的作者在" + common[0] + U"中表达了什么感",
       question(rare[0], common[0])},
      {rare[1].substr(3) + U"的作者在" + common[1] + U"中表达了什么感情",
       question(rare[1], common[1])},
      {question(rare[2], common[2]), question(rare[2], common[2])},
      // A question itself, held by a longer one as well.
      {inside, inside},
      // A third of a long question.
      {rare[3].substr(2) + U"的作者在" + common[3], U""},
      // The template and a phrase of many questions around a phrase no question holds.
      {rare[5] + U"的作者在" + common[0] + U"中表达了什么感情", U""},
  };
  for (const auto& c : cases) {
    const std::string query = encode_utf8(c.query);
    const auto r = index.lookup(query, 5);
    ASSERT_FALSE(r.matches.empty()) << query;
    if (c.question.empty()) {
      for (const auto& m : r.matches) EXPECT_FALSE(m.confident) << query << " -> " << m.question;
      continue;
    }
    EXPECT_EQ(r.matches[0].question, encode_utf8(c.question)) << query;
    EXPECT_TRUE(r.matches[0].confident) << query << " scored " << r.matches[0].score;
    if (c.query == c.question) {
      EXPECT_DOUBLE_EQ(r.matches[0].score, 1.0) << query;
    }
  }
}

// A paste that two questions hold whole, differing only in what was cut off, tells them apart
// no better than a stem they share: confident only where they answer alike.
TEST(live_index, a_paste_held_whole_by_two_questions_is_theirs_only_if_they_answer_alike) {
  struct {
    const char* answers[2];
    bool confident;
  } const cases[] = {{{"思念故乡", "怀才不遇"}, false}, {{"思念故乡", "思念故乡"}, true}};
  for (const auto& c : cases) {
    temp_dir dir;
    const question_row rows[] = {
        {"“海上生明月”的作者在诗中表达了什么感情？", c.answers[0], "", ""},
        {"“我寄愁心与明月”的作者在诗中表达了什么感情？", c.answers[1], "", ""},
        {"“床前明月光”出自哪首诗？", "静夜思", "", ""},
    };
    const auto index = testing::index_of_rows(dir / "bank.sqlite", rows);
    const auto r = index->lookup("月的作者在诗中表达了什么感情", 3);
    ASSERT_GE(r.matches.size(), 2u);
    EXPECT_EQ(r.matches[0].confident, c.confident) << r.matches[0].question;
    EXPECT_NE(r.matches[0].question.find("的作者在诗中"), std::string::npos);
    EXPECT_NE(r.matches[1].question.find("的作者在诗中"), std::string::npos);
  }
}

TEST(live_index, clear_errors_for_missing_and_foreign_files) {
  temp_dir dir;
  auto message = [](const std::filesystem::path& p) {
    try {
      live_index index(p.string());
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(dir / "none.sqlite"),
            "bank " + (dir / "none.sqlite").string() + ": no such file");
  EXPECT_EQ(message(dir.path()), "bank " + dir.path().string() + ": is a directory");
  testing::write_file(dir / "text.sqlite", std::string(2000, 'x'));
  EXPECT_NE(message(dir / "text.sqlite").find("not a question bank"), std::string::npos);
  testing::write_file(dir / "empty.sqlite", "");
  EXPECT_NE(message(dir / "empty.sqlite").find("not a question bank"), std::string::npos);
}

TEST(live_index, an_empty_bank_answers_nothing) {
  temp_dir dir;
  begin_bank_edit((dir / "b.sqlite").string())->commit();
  const live_index index((dir / "b.sqlite").string());
  EXPECT_EQ(index.size(), 0u);
  EXPECT_TRUE(index.lookup("中国的首都是", 5).matches.empty());
}

TEST(live_index, a_bank_normalised_with_older_rules_is_normalised_again) {
  temp_dir dir;
  const auto bank = dir / "b.sqlite";
  {
    auto edit = begin_bank_edit(bank.string());
    edit->add({"12.中国的首都是？（2分）", "北京", "", ""}, "stale");
    edit->commit();
  }
  sqlite_exec(sqlite_open(bank, SQLITE_OPEN_READWRITE).get(), "PRAGMA user_version = 0");
  // Read as it is: the stale column is not trusted.
  EXPECT_EQ(live_index(bank.string()).lookup("中国的首都是", 1).matches.at(0).score, 1.0);
  // Opened for writing: the column is rewritten, so duplicates keep being merged.
  auto edit = begin_bank_edit(bank.string());
  EXPECT_EQ(edit->add({"中国的首都是", "北京", "", ""}, "中国的首都是"),
            bank_edit::outcome::merged);
}

}  // namespace
}  // namespace chati::service
