// The SQLite bank's change log as a server follows it: one entry a question, old entries trimmed
// by edits, a gap told to readers that fell behind the trim, a bank file replaced under a reader.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bank/bank_store.h"
#include "bank_file.h"
#include "normalize.h"
#include "stored_norm.h"
#include "test_support.h"

namespace chati::service {
namespace {

using testing::read_file;
using testing::temp_dir;
using testing::write_file;

// One edit of a sequence: add, replace (import --replace) or remove (every answer when empty).
struct edit_step {
  enum { add, replace, remove } kind;
  std::string question;
  std::string answer;
};

// Each inner list is one transaction.
void run_edits(const std::filesystem::path& bank, const std::vector<std::vector<edit_step>>& transactions) {
  for (const auto& steps : transactions) {
    auto edit = begin_bank_edit(bank.string());
    for (const auto& s : steps) {
      const question_row row{s.question, s.answer, "", ""};
      const std::string norm = stored_norm(row.question, row.answer, row.options);
      switch (s.kind) {
        case edit_step::add: edit->add(row, norm); break;
        case edit_step::replace: edit->replace(row, norm); break;
        case edit_step::remove: edit->remove(norm, s.answer); break;
      }
    }
    edit->commit();
  }
}

void add(const std::filesystem::path& bank, const std::vector<std::string>& questions) {
  std::vector<edit_step> steps;
  for (const auto& q : questions) steps.push_back({edit_step::add, q, q + "的答案"});
  run_edits(bank, {steps});
}

// What a server holds: answers by question.
using answers = std::multimap<std::string, std::string>;

answers read_whole(bank_reader& reader, std::int64_t* position = nullptr) {
  answers out;
  const std::int64_t p = reader.read_all([&](std::int64_t, const question_view& q, std::string_view) {
    out.emplace(q.question, q.answer);
  });
  if (position) *position = p;
  return out;
}

// Follows the log from `position` to its end in small batches, as a server applies it: the
// latest content by question id, nothing for a removed one.
answers follow(bank_reader& reader, std::int64_t& position) {
  std::map<std::int64_t, std::optional<question_row>> by_id;
  for (;;) {
    auto batch = reader.changes_after(position, 2);
    if (batch.empty()) break;
    for (bank_change& c : batch) {
      EXPECT_GT(c.position, position);
      position = c.position;
      by_id[c.id] = c.removed ? std::nullopt : std::optional(c.row);
    }
  }
  answers out;
  for (const auto& [id, row] : by_id) {
    if (row) out.emplace(row->question, row->answer);
  }
  return out;
}

std::vector<std::string> questions_of(bank_reader& reader, std::int64_t& position) {
  std::vector<std::string> out;
  for (const auto& [question, answer] : follow(reader, position)) out.push_back(question);
  return out;
}

sqlite_handle open_raw(const std::filesystem::path& bank) {
  sqlite3* raw = nullptr;
  sqlite3_open(bank.c_str(), &raw);
  return sqlite_handle(raw);
}

std::int64_t number(const std::filesystem::path& bank, const char* sql) {
  auto db = open_raw(bank);
  auto st = prepare(db.get(), sql);
  EXPECT_EQ(sqlite3_step(st.get()), SQLITE_ROW) << sql;
  return sqlite3_column_int64(st.get(), 0);
}

// Makes every entry of the log older than the retention, as if it had been written 8 days ago.
void age_change_log(const std::filesystem::path& bank) {
  exec(open_raw(bank).get(), "UPDATE change_log SET written = written - 8 * 86400");
}

struct sequence_case {
  const char* name;
  std::vector<std::vector<edit_step>> transactions;
  answers followed;           // what a reader following from 0 ends with: the bank itself
  std::int64_t log_entries;  // one for each question row the bank ever had
};

TEST(change_log, keeps_one_entry_a_question_and_a_follower_from_the_start_ends_with_the_bank) {
  const sequence_case cases[] = {
      {"replaced twice",
       {{{edit_step::add, "甲题", "一"}}, {{edit_step::replace, "甲题", "二"}}, {{edit_step::replace, "甲题", "三"}}},
       {{"甲题", "三"}},
       1},
      {"changed three times in one transaction",
       {{{edit_step::add, "甲题", "一"}, {edit_step::replace, "甲题", "二"}, {edit_step::replace, "甲题", "三"}}},
       {{"甲题", "三"}},
       1},
      {"one of two removed",
       {{{edit_step::add, "甲题", "一"}, {edit_step::add, "乙题", "二"}}, {{edit_step::remove, "乙题", ""}}},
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
      {"merged duplicate changes nothing",
       {{{edit_step::add, "甲题", "一"}}, {{edit_step::add, "甲题", "一"}}, {{edit_step::replace, "甲题", "二"}}},
       {{"甲题", "二"}},
       1},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    const auto bank = dir / "bank.sqlite";
    run_edits(bank, c.transactions);
    auto reader = open_bank_reader(bank.string());
    std::int64_t position = 0;
    EXPECT_EQ(follow(*reader, position), c.followed) << c.name;
    std::int64_t whole_position = 0;
    EXPECT_EQ(read_whole(*reader, &whole_position), c.followed) << c.name;
    EXPECT_EQ(position, whole_position) << c.name;
    EXPECT_EQ(number(bank, "SELECT count(*) FROM change_log"), c.log_entries) << c.name;
  }
}

TEST(change_log, old_entries_are_trimmed_by_the_next_edit_and_a_reader_behind_them_is_told) {
  temp_dir dir;
  const auto bank = dir / "bank.sqlite";
  add(bank, {"甲题", "乙题"});
  run_edits(bank, {{{edit_step::remove, "甲题", ""}}});  // a tombstone, trimmed like the rest
  auto reader = open_bank_reader(bank.string());
  std::int64_t before_trim = 0;
  read_whole(*reader, &before_trim);

  age_change_log(bank);
  add(bank, {"丙题"});
  EXPECT_EQ(number(bank, "SELECT count(*) FROM change_log"), 1);  // 丙题's alone
  EXPECT_THROW(reader->changes_after(0, 100), change_log_gap);
  EXPECT_THROW(reader->changes_after(before_trim - 1, 100), change_log_gap);
  std::int64_t position = before_trim;
  EXPECT_EQ(questions_of(*reader, position), std::vector<std::string>{"丙题"});
  EXPECT_TRUE(reader->changes_after(position, 100).empty());

  // Trimmed down to nothing: the whole bank's position is still past every trimmed change.
  age_change_log(bank);
  run_edits(bank, std::vector<std::vector<edit_step>>(1));
  EXPECT_EQ(number(bank, "SELECT count(*) FROM change_log"), 0);
  EXPECT_THROW(reader->changes_after(before_trim, 100), change_log_gap);
  auto fresh = open_bank_reader(bank.string());
  std::int64_t whole = 0;
  EXPECT_EQ(read_whole(*fresh, &whole), (answers{{"乙题", "乙题的答案"}, {"丙题", "丙题的答案"}}));
  EXPECT_EQ(whole, position);
  EXPECT_TRUE(fresh->changes_after(whole, 100).empty());
  add(bank, {"丁题"});
  EXPECT_EQ(questions_of(*fresh, whole), std::vector<std::string>{"丁题"});
  EXPECT_EQ(questions_of(*reader, position), std::vector<std::string>{"丁题"});
}

// The second layout, as banks were made before their log was trimmed: every change a row.
constexpr const char* bank_of_layout_2 =
    "CREATE TABLE question(id INTEGER PRIMARY KEY, question TEXT NOT NULL, answer TEXT NOT NULL,"
    " options TEXT NOT NULL DEFAULT '', type TEXT NOT NULL DEFAULT '', norm TEXT NOT NULL);"
    "CREATE UNIQUE INDEX question_norm_answer ON question(norm, answer);"
    "CREATE TABLE change_log(position INTEGER PRIMARY KEY AUTOINCREMENT, question_id INTEGER NOT NULL);"
    "CREATE TRIGGER question_added AFTER INSERT ON question BEGIN"
    "  INSERT INTO change_log(question_id) VALUES(new.id); END;"
    "CREATE TRIGGER question_changed AFTER UPDATE ON question BEGIN"
    "  INSERT INTO change_log(question_id) VALUES(new.id); END;"
    "CREATE TRIGGER question_removed AFTER DELETE ON question BEGIN"
    "  INSERT INTO change_log(question_id) VALUES(old.id); END;"
    "CREATE TABLE bank_schema(version INTEGER NOT NULL);"
    "INSERT INTO bank_schema VALUES(2);"
    "PRAGMA application_id = 1128813641;";

void make_bank_of_layout_2(const std::filesystem::path& bank) {
  auto db = open_raw(bank);
  exec(db.get(), bank_of_layout_2);
  exec(db.get(), ("PRAGMA user_version = " + std::to_string(normalizer_version)).c_str());
  exec(db.get(),
       "INSERT INTO question(question, answer, norm) VALUES('删掉的题', '无', '删掉的题');"
       "INSERT INTO question(question, answer, norm) VALUES('旧题', '旧答案', '旧题');"
       "UPDATE question SET answer = '新答案' WHERE question = '旧题';"
       "DELETE FROM question WHERE question = '删掉的题';");
}

TEST(change_log, a_bank_of_the_previous_layout_is_upgraded_by_an_edit_and_followed_throughout) {
  temp_dir dir;
  const auto bank = dir / "bank.sqlite";
  make_bank_of_layout_2(bank);
  auto reader = open_bank_reader(bank.string());
  std::int64_t position = 0;
  EXPECT_EQ(read_whole(*reader, &position), (answers{{"旧题", "新答案"}}));
  EXPECT_EQ(position, 4);
  EXPECT_EQ(reader->changes_after(0, 100).size(), 4u);

  add(bank, {"新题"});
  EXPECT_EQ(number(bank, "SELECT max(version) FROM bank_schema"), 4);
  EXPECT_EQ(number(bank, "SELECT count(*) FROM change_log"), 3);  // 旧题, the tombstone, 新题
  // The tables of the unanswered questions and of the console's operators come with it.
  EXPECT_EQ(number(bank, "SELECT count(*) FROM sqlite_schema WHERE name IN ('miss', 'operator', 'audit')"), 3);
  EXPECT_EQ(questions_of(*reader, position), std::vector<std::string>{"新题"});
  std::int64_t from_start = 0;  // entries from before the upgrade are not taken for old ones
  EXPECT_EQ(follow(*reader, from_start), (answers{{"旧题", "新答案"}, {"新题", "新题的答案"}}));
  EXPECT_EQ(from_start, position);

  exec(open_raw(bank).get(), "INSERT INTO bank_schema VALUES(5)");  // a layout of a later version
  EXPECT_THROW(open_bank_reader(bank.string()), std::runtime_error);
  EXPECT_THROW(begin_bank_edit(bank.string()), std::runtime_error);
}

// An operator restores an older copy: moved over the bank (another file at its path) or copied
// into it (the same file, other contents).
TEST(change_log, a_bank_file_replaced_under_a_reader_is_read_anew_after_a_gap) {
  const std::pair<const char*, void (*)(const std::filesystem::path&, const std::filesystem::path&)> restores[] = {
      {"moved over", [](const auto& backup, const auto& bank) { std::filesystem::rename(backup, bank); }},
      {"copied into", [](const auto& backup, const auto& bank) { write_file(bank, read_file(backup)); }},
  };
  for (const auto& [how, restore] : restores) {
    temp_dir dir;
    const auto bank = dir / "bank.sqlite";
    const auto backup = dir / "backup.sqlite";
    // Made by more transactions than the bank: a connection sees a file changed under it by the
    // count of transactions the file records.
    add(backup, {"备份里的题"});
    add(backup, {"备份里的另一题"});
    add(bank, {"甲题", "乙题", "丙题"});
    auto reader = open_bank_reader(bank.string());
    std::int64_t position = 0;
    read_whole(*reader, &position);
    EXPECT_TRUE(reader->changes_after(position, 100).empty()) << how;

    restore(backup, bank);
    EXPECT_THROW(reader->changes_after(position, 100), change_log_gap) << how;
    EXPECT_EQ(read_whole(*reader, &position),
              (answers{{"备份里的题", "备份里的题的答案"}, {"备份里的另一题", "备份里的另一题的答案"}}))
        << how;
    EXPECT_TRUE(reader->changes_after(position, 100).empty()) << how;
    add(bank, {"恢复后的题"});
    EXPECT_EQ(questions_of(*reader, position), std::vector<std::string>{"恢复后的题"}) << how;
  }
}

}  // namespace
}  // namespace chati::service
