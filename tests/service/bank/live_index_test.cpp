// The live index in-process: edits of its bank are answered, through merges into a new main index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live/live_index.h"
#include "question/normalize.h"
#include "question/stored_norm.h"
#include "store/bank_store.h"
#include "test_support.h"
#include "text/utf8.h"
#include "wait_until.h"

namespace chati::service {
namespace {

using testing::temp_dir;

struct edit_step {
  enum { add, replace, remove } kind;
  const char* question;
  const char* answer;
};

void apply(const std::string& bank, const std::vector<edit_step>& steps) {
  auto edit = begin_bank_edit(bank);
  for (const edit_step& s : steps) {
    const question_row row{s.question, s.answer, "", ""};
    const std::string norm = encode_utf8(normalize_question(s.question));
    switch (s.kind) {
      case edit_step::add: edit->add(row, norm); break;
      case edit_step::replace: edit->replace(row, norm); break;
      case edit_step::remove: edit->remove(norm, s.answer); break;
    }
  }
  edit->commit();
}

// The answers a lookup gives for the question: confident matches of that very question.
std::vector<std::string> answers(const live_index& index, const std::string& question) {
  std::vector<std::string> out;
  for (const match& m : index.lookup(question, 10).matches) {
    if (m.question == question) out.push_back(m.answer);
  }
  return out;
}

std::vector<edit_step> many_capitals() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (int i = 0; i < 5000; ++i) {
      t.push_back("第" + std::to_string(i) + "座城市是哪个国家的首都");
      t.push_back("第" + std::to_string(i) + "个国家");
    }
    return t;
  }();
  std::vector<edit_step> steps;
  for (std::size_t i = 0; i < texts.size(); i += 2)
    steps.push_back({edit_step::add, texts[i].c_str(), texts[i + 1].c_str()});
  return steps;
}

TEST(live_index, answers_each_edit_through_merges) {
  temp_dir dir;
  const std::string bank = (dir / "b.sqlite").string();
  apply(bank, {{edit_step::add, "北京是哪个国家的首都", "中国"},
               {edit_step::add, "巴黎是哪个国家的首都", "法国"}});
  // A merge once two questions have changed, so that the steps below cross several merges.
  live_index index(bank, {.wait = std::chrono::milliseconds(20),
                          .merge_at = 2,
                          .merge_after = std::chrono::hours(1),
                          .index_file = {}});
  index.start_following();

  struct expectation {
    std::vector<edit_step> edit;
    const char* question;
    std::vector<std::string> answers;  // what the question finds afterwards
    std::size_t size;
  };
  const expectation script[] = {
      {{{edit_step::add, "罗马是哪个国家的首都", "意大利"}}, "罗马是哪个国家的首都", {"意大利"}, 3},
      {{{edit_step::replace, "北京是哪个国家的首都", "中华人民共和国"}},
       "北京是哪个国家的首都",
       {"中华人民共和国"},
       3},
      {{{edit_step::add, "柏林是哪个国家的首都", "德国"},
        {edit_step::add, "东京是哪个国家的首都", "日本"}},
       "东京是哪个国家的首都",
       {"日本"},
       5},
      {{{edit_step::remove, "巴黎是哪个国家的首都", ""}}, "巴黎是哪个国家的首都", {}, 4},
      {{{edit_step::add, "巴黎是哪个国家的首都", "法兰西"}}, "巴黎是哪个国家的首都", {"法兰西"}, 5},
      {{{edit_step::add, "罗马是哪个国家的首都", "罗马帝国"},
        {edit_step::remove, "罗马是哪个国家的首都", "意大利"}},
       "罗马是哪个国家的首都",
       {"罗马帝国"},
       5},
      // Far more at once than the bank held: taken in by reading the bank whole.
      {many_capitals(), "第4321座城市是哪个国家的首都", {"第4321个国家"}, 5005},
  };
  std::uint64_t generation = index.generation();
  for (const expectation& step : script) {
    SCOPED_TRACE(step.question);
    apply(bank, step.edit);
    EXPECT_TRUE(testing::wait_until([&] { return answers(index, step.question) == step.answers; },
                                    std::chrono::seconds(20)));
    EXPECT_EQ(index.size(), step.size);
    EXPECT_GT(index.generation(), generation);
    generation = index.generation();
  }
  // Earlier edits still hold whichever index, main or recent, now has them.
  EXPECT_EQ(answers(index, "北京是哪个国家的首都"), std::vector<std::string>{"中华人民共和国"});
  EXPECT_EQ(answers(index, "柏林是哪个国家的首都"), std::vector<std::string>{"德国"});
  EXPECT_EQ(index.status().state, "live");
}

// A generic stem shared by more questions than a lookup returns: the pasted options pick the one,
// also among questions added or removed since the main index was built.
TEST(live_index, options_pick_among_look_alike_stems_as_they_change) {
  temp_dir dir;
  const std::string bank = (dir / "b.sqlite").string();
  const std::string stem = "下列说法正确的是？";
  auto options_of = [](int i) {
    return "A.甲" + std::to_string(i) + "号 B.乙" + std::to_string(i) + "号 C.丙" +
           std::to_string(i) + "号";
  };
  {
    auto edit = begin_bank_edit(bank);
    for (int i = 0; i < 40; ++i)
      edit->add({stem, "B", options_of(i), "单选题"}, stored_norm(stem, "B", options_of(i)));
    edit->commit();
  }
  live_index index(bank, {.wait = std::chrono::milliseconds(20),
                          .merge_at = 1000,
                          .merge_after = std::chrono::hours(1),
                          .index_file = {}});
  index.start_following();
  // Shuffled on the page: the stored answer B ("乙N号") is pasted as C.
  auto pasted = [&](int i) {
    const std::string n = std::to_string(i);
    return stem + " A.丙" + n + "号 B.甲" + n + "号 C.乙" + n + "号";
  };
  auto best = [&](int i) {
    const lookup_result r = index.lookup(pasted(i), 5);
    return r.matches.empty() || !r.matches.front().confident ? match{} : r.matches.front();
  };
  EXPECT_EQ(best(27).options, options_of(27));
  EXPECT_EQ(best(27).choice, "C");

  {
    auto edit = begin_bank_edit(bank);
    for (int i = 0; i < 40; ++i) edit->remove(stored_norm(stem, "B", options_of(i)), "");
    edit->add({stem, "A", options_of(99), "单选题"}, stored_norm(stem, "A", options_of(99)));
    edit->commit();
  }
  EXPECT_TRUE(testing::wait_until([&] { return index.size() == 1; }, std::chrono::seconds(20)));
  EXPECT_EQ(best(99).choice, "B");
  EXPECT_EQ(best(27).options, "") << "a removed look-alike is still answered";
}

}  // namespace
}  // namespace chati::service
