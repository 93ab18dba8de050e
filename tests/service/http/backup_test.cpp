// `chati-server backup` of a SQLite bank, with real processes: consistent while an import commits,
// and restored by moving the copy over the bank that a server is following.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "serving_process.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace chati::service::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Large enough that the import stays running while several backups are taken.
constexpr int imported_rows = 100000;

// How many of the rows of the big import a bank file holds.
std::int64_t imported_in(const fs::path& bank) {
  // Returns -1 if the file cannot be opened or the query fails. The seed row lacks the prefix, so
  // it is never counted.
  sqlite3* db = nullptr;
  std::int64_t count = -1;
  if (sqlite3_open_v2(bank.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM question WHERE question LIKE '备份测试%'", -1,
                           &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      count = sqlite3_column_int64(st, 0);
    // sqlite3_finalize accepts a null statement, so it is called even when prepare failed.
    sqlite3_finalize(st);
  }
  // Called even when the open failed, because sqlite3_open_v2 can still hand back a handle that
  // must be released.
  sqlite3_close(db);
  return count;
}

class backup : public ::testing::Test {
 protected:
  finished_process run(const std::vector<std::string>& args) {
    // Each call runs the server command with the scratch directory and returns its exit code and
    // output.
    return run_server_command(args, scratch_.path());
  }
  std::string csv(const std::string& name, const std::string& rows) {
    const fs::path file = scratch_.path() / name;
    // Writes a two-column header and then the given rows. Callers end each row with a newline.
    std::ofstream(file) << "question,answer\n" << rows;
    return file.string();
  }

  temp_dir scratch_;
  // Declared after scratch_, so it is initialized once the temporary directory exists.
  const std::string bank_ = (scratch_.path() / "bank.sqlite").string();
};

TEST_F(backup, taken_while_an_import_commits_holds_the_import_wholly_or_not_at_all) {
  // The seed import creates the bank before any backup is attempted.
  ASSERT_EQ(run({"import", "--bank", bank_, csv("seed.csv", "原有的题,原有的答案\n")}).exit_code,
            0);
  std::string rows;
  for (int i = 0; i < imported_rows; ++i)
    rows += "备份测试第" + std::to_string(i) + "题是什么,答案" + std::to_string(i) + "\n";
  const std::string big = csv("big.csv", rows);

  // Started without waiting, so the backups below overlap the import's commit.
  child_process import({CHATI_SERVER_PATH, "import", "--bank", bank_, big}, {},
                       scratch_.path() / "import.err");
  std::set<std::int64_t> seen;
  int taken = 0;
  bool last = false;
  while (!last) {
    // The flag is read before the backup. So the final pass copies a bank whose import has already
    // ended.
    last = !import.running();  // one more backup once the import has ended
    const fs::path copy = scratch_.path() / ("copy-" + std::to_string(taken++) + ".sqlite");
    const finished_process done = run({"backup", "--bank", bank_, copy.string()});
    ASSERT_EQ(done.exit_code, 0) << done.err;
    // Records one count per copy. A -1 from an unreadable copy stays in the set and fails the
    // emptiness check below.
    seen.insert(imported_in(copy));
    fs::remove(copy);
  }
  EXPECT_EQ(import.wait(10s), 0) << read_file(scratch_.path() / "import.err");
  EXPECT_TRUE(seen.count(imported_rows)) << "the backup after the import lacks it";
  // After dropping the two whole states (nothing imported and everything imported), anything left
  // is a partial import.
  seen.erase(0);
  seen.erase(imported_rows);
  EXPECT_TRUE(seen.empty()) << "a backup held part of the import (" << *seen.begin()
                            << " rows), in " << taken << " backups";
}

TEST_F(backup, restored_with_mv_is_read_whole_by_the_server_following_the_bank) {
  ASSERT_EQ(
      run({"import", "--bank", bank_, csv("first.csv", "备份前的题是什么,备份前\n")}).exit_code, 0);
  serving_process server(bank_, scratch_.path());
  ASSERT_NE(server.port(), 0) << server.log();
  const std::string copy = (scratch_.path() / "copy.sqlite").string();
  const finished_process done = run({"backup", "--bank", bank_, copy});
  ASSERT_EQ(done.exit_code, 0) << done.err;
  // The command reports the copy's question count, which is 1 here: only the question imported
  // before the backup.
  EXPECT_NE(done.out.find("copy.sqlite: 1 questions"), std::string::npos) << done.out;

  ASSERT_EQ(
      run({"import", "--bank", bank_, csv("later.csv", "备份后的题是什么,备份后\n")}).exit_code, 0);
  // The server must first pick up the later import. Otherwise the check after the restore would
  // prove nothing.
  ASSERT_TRUE(wait_until([&] { return server.answer_of("备份后的题是什么") == "备份后"; }, 60s))
      << server.log();

  // A rename replaces the file under the same path. The server following the bank must notice and
  // reload.
  fs::rename(copy, bank_);  // the restore
  EXPECT_TRUE(wait_until(
      [&] {
        const auto answer = server.answer_of("备份后的题是什么");
        return answer && *answer != "备份后";
      },
      60s))
      << "the server still answers what the backup lacks\n"
      << server.log();
  // After the restore, the question from before the backup is still answered.
  EXPECT_EQ(server.answer_of("备份前的题是什么"), "备份前");
  EXPECT_NE(server.log().find("read it whole again"), std::string::npos) << server.log();
}

TEST_F(backup, refuses_what_it_cannot_copy_and_names_pg_dump_for_postgresql) {
  ASSERT_EQ(run({"import", "--bank", bank_, csv("seed.csv", "原有的题,原有的答案\n")}).exit_code,
            0);
  struct refused_case {
    std::vector<std::string> args;
    int status;
    std::string says;
  };
  // Each case gives the exit status and a fragment of stderr. Status 2 is for the missing FILE
  // argument. For a PostgreSQL URL, the pg_dump command is assembled from the URL's host, port,
  // user and database and the given destination.
  const std::vector<refused_case> cases = {
      {{"backup", "--bank", bank_, bank_}, 1, "is the bank itself"},
      {{"backup", "--bank", bank_, scratch_.path().string()}, 1, "is a directory"},
      {{"backup", "--bank", (scratch_.path() / "none.sqlite").string(), "x.sqlite"},
       1,
       "no such file"},
      {{"backup", "--bank", bank_}, 2, "FILE"},
      {{"backup", "--bank", "postgresql://chati@192.0.2.10:5433/chati",
        (scratch_.path() / "x.dump").string()},
       1,
       "pg_dump -Fc -h 192.0.2.10 -p 5433 -U chati -f " + (scratch_.path() / "x.dump").string() +
           " chati"},
  };
  for (const refused_case& c : cases) {
    const finished_process done = run(c.args);
    EXPECT_EQ(done.exit_code, c.status) << c.args.back() << ": " << done.err;
    EXPECT_NE(done.err.find(c.says), std::string::npos) << done.err;
  }
  // Stays 0 and not -1, so the bank still opens and still lacks the big import after all the
  // refused runs.
  EXPECT_EQ(imported_in(bank_), 0);
  // The refused run with a missing bank must not leave a file at its destination.
  EXPECT_FALSE(fs::exists(scratch_.path() / "x.sqlite"));
}

}  // namespace
}  // namespace chati::service::testing
