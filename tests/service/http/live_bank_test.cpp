// A running server follows its SQLite bank: imports, corrections and removals made by another
// process are answered without a restart, and queries keep being answered while they happen.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include "serving_process.h"
#include "temp_dir.h"

namespace chati::service::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Far longer than a change or a merge takes (well under 2 s and a few seconds), even in a
// sanitizer build on a busy machine: only a server that never gets there fails.
constexpr auto change_deadline = seconds(60);

class live_bank : public ::testing::Test {
 protected:
  std::string file_with(const std::string& name, const std::string& content) {
    const fs::path file = scratch_ / name;
    std::ofstream(file) << content;
    return file.string();
  }

  finished_process run(const std::vector<std::string>& args) {
    return run_server_command(args, scratch_);
  }

  temp_dir scratch_dir_;
  const fs::path scratch_ = scratch_dir_.path();
  const std::string bank_ = (scratch_ / "bank.sqlite").string();
};

struct change_case {
  const char* name;
  std::vector<std::string> command;  // before the bank and the file
  const char* file;
  const char* question;
  const char* answer_before;  // "" when not answered
  const char* answer_after;
};

TEST_F(live_bank, changes_by_another_process_are_answered_without_a_restart) {
  const change_case cases[] = {
      {"import",
       {"import"},
       "question,answer\n新加的一道题是什么,新的答案\n",
       "新加的一道题是什么",
       "",
       "新的答案"},
      {"replace",
       {"import", "--replace"},
       "question,answer\n原来就有的题是什么,改正的答案\n",
       "原来就有的题是什么",
       "原来的答案",
       "改正的答案"},
      {"remove",
       {"remove"},
       "question\n原来就有的题是什么\n",
       "原来就有的题是什么",
       "原来的答案",
       ""},
      {"remove one answer",
       {"remove"},
       "question,answer\n原来就有的题是什么,原来的答案\n",
       "原来就有的题是什么",
       "原来的答案",
       ""},
  };
  for (const change_case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bank_);
    ASSERT_EQ(run({"import", "--bank", bank_,
                   file_with("base.csv", "question,answer\n原来就有的题是什么,原来的答案\n")})
                  .exit_code,
              0);
    serving_process server(bank_, scratch_);
    ASSERT_NE(server.port(), 0) << server.log();
    ASSERT_EQ(server.answer_of(c.question), c.answer_before);
    const auto position_before = server.health()["position"].get<std::int64_t>();

    std::vector<std::string> args = c.command;
    args.insert(args.end(), {"--bank", bank_, file_with("change.csv", c.file)});
    const finished_process changed = run(args);
    ASSERT_EQ(changed.exit_code, 0) << changed.err;

    EXPECT_TRUE(
        wait_until([&] { return server.answer_of(c.question) == c.answer_after; }, change_deadline))
        << server.log();
    const auto health = server.health();
    EXPECT_EQ(health["bank"], "live");
    EXPECT_GT(health["position"].get<std::int64_t>(), position_before);
  }
}

TEST_F(live_bank, queries_during_a_large_change_all_succeed) {
  ASSERT_EQ(run({"import", "--bank", bank_,
                 file_with("base.csv", "question,answer\n一直都在的题是什么,一直的答案\n")})
                .exit_code,
            0);
  // Asks as fast as it can from one address: past the limit per address.
  serving_process server(bank_, scratch_, {"--rate-limit", "0"});
  ASSERT_NE(server.port(), 0) << server.log();

  // Enough questions to pass the size at which changes are merged into a new main index.
  std::string big = "question,answer\n";
  for (int i = 0; i < 30000; ++i)
    big += "第" + std::to_string(i) + "道新题的内容是什么,答案" + std::to_string(i) + "\n";
  const std::string big_file = file_with("big.csv", big);

  std::atomic<bool> done{false};
  std::atomic<int> asked{0}, failed{0};
  std::thread asker([&] {
    while (!done) {
      ++asked;
      if (server.answer_of("一直都在的题是什么") != "一直的答案") ++failed;
    }
  });
  const finished_process imported = run({"import", "--bank", bank_, big_file});
  const bool answered =
      wait_until([&] { return server.answer_of("第29999道新题的内容是什么") == "答案29999"; },
                 change_deadline);
  // Keep asking through the merge that the import starts.
  const bool merged = wait_until(
      [&] { return server.log().find("merged into") != std::string::npos; }, change_deadline);
  done = true;
  asker.join();
  EXPECT_EQ(imported.exit_code, 0) << imported.err;
  EXPECT_TRUE(answered) << server.log();
  EXPECT_TRUE(merged) << server.log();
  EXPECT_GT(asked, 0);
  EXPECT_EQ(failed, 0) << "of " << asked;
  EXPECT_EQ(server.health()["questions"], 30001);
}

// An operator restores a backup by moving it over the bank: the server answers from the backup,
// then follows it.
TEST_F(live_bank, a_backup_moved_over_the_bank_is_served_and_followed) {
  const std::string backup = (scratch_ / "backup.sqlite").string();
  ASSERT_EQ(run({"import", "--bank", backup,
                 file_with("old.csv", "question,answer\n长江是中国最长的河吗,是的\n")})
                .exit_code,
            0);
  ASSERT_EQ(
      run({"import", "--bank", bank_,
           file_with("new.csv",
                     "question,answer\n珠穆朗玛峰有多高,八千八百四十八米\n水的化学式怎么写,H2O\n")})
          .exit_code,
      0);
  serving_process server(bank_, scratch_);
  ASSERT_NE(server.port(), 0) << server.log();
  ASSERT_EQ(server.answer_of("珠穆朗玛峰有多高"), "八千八百四十八米");

  fs::rename(backup, bank_);
  EXPECT_TRUE(wait_until([&] { return server.answer_of("长江是中国最长的河吗") == "是的"; },
                         change_deadline))
      << server.log();
  EXPECT_EQ(server.answer_of("珠穆朗玛峰有多高"), "");
  ASSERT_EQ(run({"import", "--bank", bank_,
                 file_with("more.csv", "question,answer\n月球绕地球一圈要多久,大约二十七天\n")})
                .exit_code,
            0);
  EXPECT_TRUE(wait_until([&] { return server.answer_of("月球绕地球一圈要多久") == "大约二十七天"; },
                         change_deadline))
      << server.log();
  EXPECT_EQ(server.health()["bank"], "live");
}

// A bank that cannot be read for a while and then holds another bank (garbage moved over it, then
// another valid bank) is read whole: the server answers the new bank's questions, all of them, and
// none of the old one's, whatever the positions of the two change logs.
TEST_F(live_bank, another_bank_moved_in_after_garbage_is_read_whole) {
  ASSERT_EQ(run({"import", "--bank", bank_,
                 file_with("old.csv",
                           "question,answer\n长江是中国最长的河吗,是的\n黄河流经几个省份,九个\n")})
                .exit_code,
            0);
  serving_process server(bank_, scratch_);
  ASSERT_NE(server.port(), 0) << server.log();
  ASSERT_EQ(server.answer_of("长江是中国最长的河吗"), "是的");

  const fs::path garbage = scratch_ / "garbage";
  std::ofstream(garbage) << std::string(8192, 'x');
  fs::rename(garbage, bank_);
  EXPECT_TRUE(wait_until(
      [&] { return server.health()["bank"].get<std::string>().starts_with("stale since "); },
      change_deadline))
      << server.log();

  // A longer change log than the old bank's: positions past the old one's end are there too.
  const std::string other = (scratch_ / "other.sqlite").string();
  ASSERT_EQ(
      run({"import", "--bank", other,
           file_with("new.csv",
                     "question,answer\n珠穆朗玛峰有多高,八千八百四十八米\n水的化学式怎么写,H2O\n"
                     "月球绕地球一圈要多久,大约二十七天\n光在真空中每秒走多远,约三十万公里\n")})
          .exit_code,
      0);
  fs::rename(other, bank_);
  EXPECT_TRUE(wait_until([&] { return server.health()["bank"] == "live"; }, change_deadline))
      << server.log();
  EXPECT_TRUE(wait_until([&] { return server.answer_of("珠穆朗玛峰有多高") == "八千八百四十八米"; },
                         change_deadline))
      << server.log();
  EXPECT_EQ(server.answer_of("光在真空中每秒走多远"), "约三十万公里");
  EXPECT_EQ(server.answer_of("长江是中国最长的河吗"), "");
  EXPECT_EQ(server.health()["questions"], 4);
}

// A bank removed or emptied under the server: /healthz says so, and the questions are still
// answered from memory.
TEST_F(live_bank, a_removed_or_emptied_bank_is_stale_and_answered_from_memory) {
  const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
      {"removed", [](const fs::path& bank) { fs::remove(bank); }},
      {"truncated", [](const fs::path& bank) { fs::resize_file(bank, 0); }},
  };
  for (const auto& [name, lose] : cases) {
    SCOPED_TRACE(name);
    fs::remove(bank_);
    ASSERT_EQ(run({"import", "--bank", bank_,
                   file_with("bank.csv", "question,answer\n长江是中国最长的河吗,是的\n")})
                  .exit_code,
              0);
    serving_process server(bank_, scratch_);
    ASSERT_NE(server.port(), 0) << server.log();
    ASSERT_EQ(server.health()["bank"], "live");
    lose(bank_);
    EXPECT_TRUE(wait_until(
        [&] { return server.health()["bank"].get<std::string>().starts_with("stale since "); },
        change_deadline))
        << server.log();
    EXPECT_EQ(server.answer_of("长江是中国最长的河吗"), "是的");
  }
}

TEST_F(live_bank, a_bank_made_before_the_change_log_is_served_and_followed) {
  // The first bank layout: the question table alone.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(bank_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(
          db,
          "PRAGMA application_id = 1128813641; PRAGMA user_version = 1;"
          "CREATE TABLE question(id INTEGER PRIMARY KEY, question TEXT NOT NULL, answer TEXT NOT "
          "NULL,"
          " options TEXT NOT NULL DEFAULT '', type TEXT NOT NULL DEFAULT '', norm TEXT NOT NULL);"
          "CREATE UNIQUE INDEX question_norm_answer ON question(norm, answer);"
          "INSERT INTO question(question, answer, norm) VALUES('旧库里的题是什么', '旧库的答案', "
          "'旧库里的题是什么');",
          nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);

  serving_process server(bank_, scratch_);
  ASSERT_NE(server.port(), 0) << server.log();
  EXPECT_EQ(server.answer_of("旧库里的题是什么"), "旧库的答案");
  ASSERT_EQ(run({"import", "--bank", bank_,
                 file_with("new.csv", "question,answer\n新库里的题是什么,新的答案\n")})
                .exit_code,
            0);
  EXPECT_TRUE(wait_until([&] { return server.answer_of("新库里的题是什么") == "新的答案"; },
                         change_deadline))
      << server.log();
}

}  // namespace
}  // namespace chati::service::testing
