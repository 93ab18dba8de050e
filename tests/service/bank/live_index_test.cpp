// The live index in-process: edits of its bank are answered, through merges into a new main index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bank/bank_store.h"
#include "bank/live_index.h"
#include "normalize.h"
#include "test_support.h"
#include "wait_until.h"
#include "bank/text.h"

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

TEST(live_index, answers_each_edit_through_merges) {
  temp_dir dir;
  const std::string bank = (dir / "b.sqlite").string();
  apply(bank, {{edit_step::add, "北京是哪个国家的首都", "中国"}, {edit_step::add, "巴黎是哪个国家的首都", "法国"}});
  // A merge once two questions have changed, so that the steps below cross several merges.
  live_index index(bank, {.wait = std::chrono::milliseconds(20), .merge_at = 2, .merge_after = std::chrono::hours(1)});
  index.start_following();

  struct expectation {
    std::vector<edit_step> edit;
    const char* question;
    std::vector<std::string> answers;  // what the question finds afterwards
    std::size_t size;
  };
  const expectation script[] = {
      {{{edit_step::add, "罗马是哪个国家的首都", "意大利"}}, "罗马是哪个国家的首都", {"意大利"}, 3},
      {{{edit_step::replace, "北京是哪个国家的首都", "中华人民共和国"}}, "北京是哪个国家的首都", {"中华人民共和国"}, 3},
      {{{edit_step::add, "柏林是哪个国家的首都", "德国"}, {edit_step::add, "东京是哪个国家的首都", "日本"}},
       "东京是哪个国家的首都", {"日本"}, 5},
      {{{edit_step::remove, "巴黎是哪个国家的首都", ""}}, "巴黎是哪个国家的首都", {}, 4},
      {{{edit_step::add, "巴黎是哪个国家的首都", "法兰西"}}, "巴黎是哪个国家的首都", {"法兰西"}, 5},
      {{{edit_step::add, "罗马是哪个国家的首都", "罗马帝国"}, {edit_step::remove, "罗马是哪个国家的首都", "意大利"}},
       "罗马是哪个国家的首都", {"罗马帝国"}, 5},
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

}  // namespace
}  // namespace chati::service
