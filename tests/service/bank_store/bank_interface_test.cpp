// The bank interface as the commands and a following server use it, the same cases on every kind
// of bank: edits in one transaction each, the change log (one entry a question, trimmed by edits,
// a gap told to readers behind the trim), banks of an older layout or older normalising rules,
// and banks of a newer layout refused; what the operators' console reads: a question by its id and
// the changes made to one question.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bank_kinds.h"
#include "following.h"
#include "postgres/connection.h"
#include "postgres/schema.h"
#include "private_cluster.h"
#include "question/normalize.h"
#include "question/question_index.h"
#include "question/stored_norm.h"
#include "sqlite/connection.h"
#include "sqlite/schema.h"
#include "store/bank_store.h"
#include "store/operator_store.h"
#include "store/question_store.h"

namespace chati::service {
namespace {

using testing::answers;
using testing::bank_kinds;
using testing::follow;
using testing::kind_names;
using testing::postgresql_bank;
using testing::questions_of;
using testing::read_whole;
using testing::sqlite_bank;
using testing::temp_dir;

template <typename Bank>
class bank_interface : public ::testing::Test {};

TYPED_TEST_SUITE(bank_interface, bank_kinds, kind_names);

std::string norm_of(const question_row& row) {
  return stored_norm(row.question, row.answer, row.options);
}

// One edit of a sequence: add, replace (import --replace) or remove (every answer when empty).
struct edit_step {
  enum { add, replace, remove } kind;
  std::string question;
  std::string answer;
};

// Each inner list is one transaction.
void run_edits(const std::string& bank, const std::vector<std::vector<edit_step>>& transactions) {
  for (const auto& steps : transactions) {
    auto edit = begin_bank_edit(bank);
    for (const auto& s : steps) {
      const question_row row{s.question, s.answer, "", ""};
      switch (s.kind) {
        case edit_step::add: edit->add(row, norm_of(row)); break;
        case edit_step::replace: edit->replace(row, norm_of(row)); break;
        case edit_step::remove: edit->remove(norm_of(row), s.answer); break;
      }
    }
    edit->commit();
  }
}

void add(const std::string& bank, const std::vector<std::string>& questions) {
  std::vector<edit_step> steps;
  for (const auto& q : questions) steps.push_back({edit_step::add, q, q + "的答案"});
  run_edits(bank, {steps});
}

TYPED_TEST(bank_interface, edits_are_stored_in_one_transaction_each_and_tell_what_they_did) {
  TypeParam bank;
  // Longer than a btree entry may be in PostgreSQL, which the unique index must still take.
  const std::string long_question = "长题" + std::string(6000, 'x');
  const question_row kept{"床前明月光的下一句", "疑是地上霜", "", ""};
  const question_row removed{"举头望明月的下一句", "低头思故乡", "", ""};
  {
    auto edit = begin_bank_edit(bank.name());
    EXPECT_EQ(edit->add(kept, norm_of(kept)), bank_edit::outcome::added);
    // The same question decorated, with options and a type: merged, and what it lacked filled in.
    const question_row decorated{"【单选题】" + kept.question, kept.answer, "A. 疑是地上霜",
                                 "单选题"};
    EXPECT_EQ(edit->add(decorated, norm_of(decorated)), bank_edit::outcome::merged);
    EXPECT_EQ(edit->add(removed, norm_of(removed)), bank_edit::outcome::added);
    EXPECT_EQ(edit->add({long_question, "长", "", ""}, norm_of({long_question, "长", "", ""})),
              bank_edit::outcome::added);
    edit->commit();
  }
  auto reader = open_bank_reader(bank.name());
  std::int64_t position = 0;
  EXPECT_EQ(read_whole(*reader, &position), (answers{{kept.question, kept.answer},
                                                     {removed.question, removed.answer},
                                                     {long_question, "长"}}));
  reader->read_all([&](std::int64_t, const question_view& q, std::string_view) {
    if (q.question == kept.question) {
      EXPECT_EQ(q.options, "A. 疑是地上霜");
      EXPECT_EQ(q.type, "单选题");
    }
  });
  {
    auto edit = begin_bank_edit(bank.name());
    const question_row replacement{kept.question, "疑是天上霜", "", "填空题"};
    EXPECT_EQ(edit->replace(replacement, norm_of(replacement)), bank_edit::outcome::replaced);
    const question_row unknown{"不在题库里的题", "无", "", ""};
    EXPECT_EQ(edit->replace(unknown, norm_of(unknown)), bank_edit::outcome::unknown);
    EXPECT_EQ(edit->remove(norm_of(removed), "不是这个答案"), bank_edit::outcome::unknown);
    EXPECT_EQ(edit->remove(norm_of(removed), ""), bank_edit::outcome::removed);
    edit->commit();
  }
  {
    auto rolled_back = begin_bank_edit(bank.name());
    const question_row never{"没有提交的题", "无", "", ""};
    rolled_back->add(never, norm_of(never));
    rolled_back->remove(norm_of(kept), "");
  }
  const answers now{{kept.question, "疑是天上霜"}, {long_question, "长"}};
  std::int64_t followed = position;
  follow(*reader, followed);
  // A replaced question takes the new answer, options and type, as a follower reads it too.
  bool seen = false;
  for (const bank_change& c : reader->changes_after(position, 100)) {
    if (c.removed || c.row.question != kept.question) continue;
    seen = true;
    EXPECT_EQ(c.row.answer, "疑是天上霜");
    EXPECT_EQ(c.row.options, "");
    EXPECT_EQ(c.row.type, "填空题");
  }
  EXPECT_TRUE(seen);
  std::int64_t from_start = 0;
  EXPECT_EQ(follow(*reader, from_start), now);
  EXPECT_EQ(from_start, followed);
  std::int64_t whole = 0;
  EXPECT_EQ(read_whole(*open_bank_reader(bank.name()), &whole), now);
  EXPECT_EQ(whole, followed);
  EXPECT_EQ(reader->last_position(), followed);
}

struct sequence_case {
  const char* name;
  std::vector<std::vector<edit_step>> transactions;
  answers followed;          // what a reader following from 0 ends with: the bank itself
  std::int64_t log_entries;  // one for each question row the bank ever had; -1: ids given out again
                             // differ by bank
};

TYPED_TEST(bank_interface,
           the_change_log_keeps_one_entry_a_question_and_a_follower_ends_with_the_bank) {
  const sequence_case cases[] = {
      {"replaced twice",
       {{{edit_step::add, "甲题", "一"}},
        {{edit_step::replace, "甲题", "二"}},
        {{edit_step::replace, "甲题", "三"}}},
       {{"甲题", "三"}},
       1},
      {"changed three times in one transaction",
       {{{edit_step::add, "甲题", "一"},
         {edit_step::replace, "甲题", "二"},
         {edit_step::replace, "甲题", "三"}}},
       {{"甲题", "三"}},
       1},
      {"one of two removed",
       {{{edit_step::add, "甲题", "一"}, {edit_step::add, "乙题", "二"}},
        {{edit_step::remove, "乙题", ""}}},
       {{"甲题", "一"}},
       2},
      {"removed, then added again",
       {{{edit_step::add, "甲题", "一"}, {edit_step::add, "乙题", "二"}},
        {{edit_step::remove, "甲题", "一"}},
        {{edit_step::add, "甲题", "一"}}},
       {{"甲题", "一"}, {"乙题", "二"}},
       3},
      {"two answers replaced by one, then replaced again",
       {{{edit_step::add, "甲题", "一"}, {edit_step::add, "甲题", "二"}},
        {{edit_step::replace, "甲题", "三"}},
        {{edit_step::replace, "甲题", "四"}}},
       {{"甲题", "四"}},
       2},
      {"added and removed in one transaction",
       {{{edit_step::add, "甲题", "一"}},
        {{edit_step::add, "乙题", "二"}, {edit_step::remove, "乙题", ""}}},
       {{"甲题", "一"}},
       2},
      {"the newest removed and another added after it in one transaction",
       {{{edit_step::add, "甲题", "一"}, {edit_step::add, "乙题", "二"}},
        {{edit_step::remove, "乙题", ""},
         {edit_step::add, "丙题", "三"},
         {edit_step::add, "丁题", "四"}}},
       {{"甲题", "一"}, {"丙题", "三"}, {"丁题", "四"}},
       -1},
      {"merged duplicate changes nothing",
       {{{edit_step::add, "甲题", "一"}},
        {{edit_step::add, "甲题", "一"}},
        {{edit_step::replace, "甲题", "二"}}},
       {{"甲题", "二"}},
       1},
  };
  for (const auto& c : cases) {
    TypeParam bank;
    run_edits(bank.name(), c.transactions);
    auto reader = open_bank_reader(bank.name());
    std::int64_t position = 0;
    EXPECT_EQ(follow(*reader, position), c.followed) << c.name;
    std::int64_t whole_position = 0;
    EXPECT_EQ(read_whole(*reader, &whole_position), c.followed) << c.name;
    EXPECT_EQ(position, whole_position) << c.name;
    if (c.log_entries >= 0) {
      EXPECT_EQ(bank.log_entries(), c.log_entries) << c.name;
    }
  }
}

TYPED_TEST(bank_interface,
           a_merge_that_fills_in_options_and_a_change_by_another_writer_reach_the_log) {
  TypeParam bank;
  const question_row plain{"床前明月光的下一句", "疑是地上霜", "", ""};
  run_edits(bank.name(), {{{edit_step::add, plain.question, plain.answer}}});
  auto reader = open_bank_reader(bank.name());
  std::int64_t position = 0;
  read_whole(*reader, &position);

  const question_row decorated{plain.question, plain.answer, "A. 疑是地上霜\nB. 低头思故乡",
                               "单选题"};
  {
    auto edit = begin_bank_edit(bank.name());
    EXPECT_EQ(edit->add(decorated, norm_of(decorated)), bank_edit::outcome::merged);
    edit->commit();
  }
  auto changes = reader->changes_after(position, 100);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].row.options, decorated.options);
  EXPECT_EQ(changes[0].row.type, "单选题");
  position = changes[0].position;

  // Written with SQL alone, as an operator might: the bank itself still logs it.
  bank.run("UPDATE question SET answer = '疑是天上霜' WHERE answer = '疑是地上霜'");
  changes = reader->changes_after(position, 100);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].row.answer, "疑是天上霜");
}

TYPED_TEST(bank_interface,
           old_log_entries_are_trimmed_by_the_next_edit_and_a_reader_behind_them_is_told) {
  TypeParam bank;
  add(bank.name(), {"甲题", "乙题"});
  run_edits(bank.name(),
            {{{edit_step::remove, "甲题", ""}}});  // a tombstone, trimmed like the rest
  auto reader = open_bank_reader(bank.name());
  std::int64_t before_trim = 0;
  read_whole(*reader, &before_trim);

  bank.age_change_log();
  add(bank.name(), {"丙题"});
  EXPECT_EQ(bank.log_entries(), 1);  // 丙题's alone
  EXPECT_EQ(bank.trimmed_through(), before_trim);
  EXPECT_THROW(reader->changes_after(0, 100), change_log_gap);
  EXPECT_THROW(reader->changes_after(before_trim - 1, 100), change_log_gap);
  std::int64_t position = before_trim;
  EXPECT_EQ(questions_of(*reader, position), std::vector<std::string>{"丙题"});
  EXPECT_TRUE(reader->changes_after(position, 100).empty());

  // Trimmed down to nothing: the whole bank's position is still past every trimmed change.
  bank.age_change_log();
  run_edits(bank.name(), std::vector<std::vector<edit_step>>(1));
  EXPECT_EQ(bank.log_entries(), 0);
  EXPECT_THROW(reader->changes_after(before_trim, 100), change_log_gap);
  auto fresh = open_bank_reader(bank.name());
  std::int64_t whole = 0;
  EXPECT_EQ(read_whole(*fresh, &whole), (answers{{"乙题", "乙题的答案"}, {"丙题", "丙题的答案"}}));
  EXPECT_EQ(whole, position);
  EXPECT_TRUE(fresh->changes_after(whole, 100).empty());
  add(bank.name(), {"丁题"});
  EXPECT_EQ(questions_of(*fresh, whole), std::vector<std::string>{"丁题"});
  EXPECT_EQ(questions_of(*reader, position), std::vector<std::string>{"丁题"});
}

TYPED_TEST(bank_interface,
           a_bank_of_the_previous_layout_is_upgraded_by_an_edit_and_followed_throughout) {
  TypeParam bank;
  bank.make_bank_of_the_previous_layout();
  const question_row gone{"删掉的题", "无", "", ""};
  const question_row old{"旧题", "旧答案", "", ""};
  bank.run("INSERT INTO question(question, answer, norm) VALUES('" + gone.question + "', '" +
           gone.answer + "', '" + norm_of(gone) + "'), ('" + old.question + "', '" + old.answer +
           "', '" + norm_of(old) +
           "');"
           "UPDATE question SET answer = '新答案' WHERE question = '旧题';"
           "DELETE FROM question WHERE question = '删掉的题';");

  auto reader = open_bank_reader(bank.name());
  std::int64_t position = 0;
  EXPECT_EQ(read_whole(*reader, &position), (answers{{"旧题", "新答案"}}));
  EXPECT_EQ(position, 4);
  EXPECT_EQ(reader->changes_after(0, 100).size(), 4u);

  add(bank.name(), {"新题"});
  EXPECT_EQ(bank.layout(), TypeParam::current_layout);
  EXPECT_EQ(bank.log_entries(), 3);  // 旧题, the tombstone, 新题
  EXPECT_EQ(questions_of(*reader, position), std::vector<std::string>{"新题"});
  // Entries from before the upgrade count as new: nothing is trimmed, and a follower from the
  // start reads the bank as it is.
  std::int64_t from_start = 0;
  EXPECT_EQ(follow(*reader, from_start), (answers{{"旧题", "新答案"}, {"新题", "新题的答案"}}));
  EXPECT_EQ(from_start, position);
}

TYPED_TEST(bank_interface, a_bank_of_a_newer_layout_is_refused) {
  TypeParam bank;
  add(bank.name(), {"甲题"});
  bank.pretend_newer_layout();
  EXPECT_THROW(read_whole(*open_bank_reader(bank.name())), std::runtime_error);
  EXPECT_THROW(begin_bank_edit(bank.name()), std::runtime_error);
  EXPECT_EQ(bank.layout(), TypeParam::current_layout + 1);
}

// A bank written by a version with other normalising rules: readers normalise what they read, and
// the next edit rewrites the stored forms, merging questions that now have the same one.
TYPED_TEST(bank_interface, questions_stored_with_older_normalising_rules_are_normalised_again) {
  TypeParam bank;
  const question_row one{"一加一等于几", "二", "", ""};
  const question_row two{"二加二等于几", "四", "", ""};
  {
    auto edit = begin_bank_edit(bank.name());
    edit->add(one, norm_of(one));
    edit->add(two, norm_of(two));
    edit->commit();
  }
  bank.pretend_older_normalizer();
  bank.run(
      "UPDATE question SET norm = 'old form ' || id;"
      "INSERT INTO question(question, answer, norm) VALUES ('一加一等于几!', '二', 'another old "
      "form')");

  // read_whole checks every form against today's rules.
  EXPECT_EQ(read_whole(*open_bank_reader(bank.name())).size(), 3u);

  begin_bank_edit(bank.name())->commit();
  const answers rewritten = read_whole(*open_bank_reader(bank.name()));
  EXPECT_EQ(rewritten.size(), 2u);
  EXPECT_EQ(rewritten.count("二加二等于几"), 1u);
  EXPECT_EQ(bank.number("SELECT count(*) FROM question WHERE norm = '" + norm_of(one) + "'"), 1);
  EXPECT_EQ(bank.number("SELECT count(*) FROM question WHERE norm = '" + norm_of(two) + "'"), 1);
  // Merged and stored with today's rules: the same question is not added again.
  auto edit = begin_bank_edit(bank.name());
  EXPECT_EQ(edit->add({"一加一等于几？", "二", "", ""}, norm_of(one)), bank_edit::outcome::merged);
}

TYPED_TEST(bank_interface, the_console_reads_a_question_by_id_and_the_changes_made_to_it) {
  TypeParam bank;
  // Longer than a B-tree entry may be in PostgreSQL, which the audit's index must still take.
  const std::string long_question = "长题" + std::string(6000, 'x');
  add(bank.name(), {"一加一等于几", long_question});
  const std::int64_t id = bank.number("SELECT min(id) FROM question");
  auto questions = open_question_store(bank.name());
  run_edits(bank.name(), {{{edit_step::replace, "一加一等于几", "2"}}});
  const auto found = questions->find(id);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->question, "一加一等于几");
  EXPECT_EQ(found->answer, "2") << "an edit after the store was opened is read";
  EXPECT_FALSE(questions->find(id + 1000));

  auto operators = open_operator_store(bank.name());
  const struct {
    std::string question, action;
  } changes[] = {{"一加一等于几", "添加题目"},
                 {long_question, "修改题目"},
                 {"", "导入文件"},
                 {"一加一等于几", "修改题目"},
                 {long_question + "y", "删除题目"},
                 {"一加一等于几", "删除题目"}};
  std::int64_t at = 1000;
  for (const auto& c : changes)
    operators->record({0, at++, "老师", c.action, "before", "after", c.question});
  const auto history = operators->audit_about("一加一等于几", 2);
  ASSERT_EQ(history.size(), 2u) << "at most the limit";
  EXPECT_EQ(history[0].action, "删除题目") << "newest first";
  EXPECT_EQ(history[1].action, "修改题目");
  EXPECT_EQ(history[0].question, "一加一等于几");
  ASSERT_EQ(operators->audit_about(long_question, 10).size(), 1u);
  EXPECT_EQ(operators->audit_about(long_question, 10)[0].action, "修改题目");
  EXPECT_TRUE(operators->audit_about("没改过的题", 10).empty());
  EXPECT_EQ(operators->audit(10, 0).size(), std::size(changes));
}

TYPED_TEST(bank_interface, a_file_change_is_in_the_history_of_each_question_it_touched) {
  TypeParam bank;
  add(bank.name(), {"一加一等于几"});
  auto operators = open_operator_store(bank.name());
  operators->record({0, 1000, "老师", "修改题目", "before", "after", "一加一等于几"});
  // More keys than PostgreSQL is sent at once, and one twice (a file may list a question twice).
  std::vector<std::int64_t> keys;
  for (int i = 0; i < 10005; ++i)
    keys.push_back(audit_question_key(query_key("第" + std::to_string(i) + "题")));
  keys.push_back(audit_question_key(query_key("一加一等于几？")));
  keys.push_back(keys.back());
  operators->record_file_change(
      {0, 1001, "root", "命令行导入", "", "文件 /tmp/a.csv：新增 10006", ""}, keys);
  operators->record_file_change({0, 1002, "root", "命令行删除", "", "文件 /tmp/b.csv：删除 1", ""},
                                {audit_question_key(query_key("第10004题"))});

  const auto history = operators->audit_about("一加一等于几", 10);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].action, "命令行导入") << "newest first, from either side";
  EXPECT_EQ(history[0].operator_name, "root");
  EXPECT_EQ(history[0].after, "文件 /tmp/a.csv：新增 10006");
  EXPECT_EQ(history[1].action, "修改题目");
  const auto last = operators->audit_about("第10004题", 10);
  ASSERT_EQ(last.size(), 2u) << "a key past the first batch";
  EXPECT_EQ(last[0].action, "命令行删除");
  EXPECT_EQ(last[1].action, "命令行导入");
  EXPECT_TRUE(operators->audit_about("没改过的题", 10).empty());
  EXPECT_EQ(operators->audit(10, 0).size(), 3u);
}

}  // namespace
}  // namespace chati::service
