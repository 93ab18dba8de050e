// The index snapshot a server keeps of its bank, on every kind of bank, with real servers: one that
// fits is mapped at start-up and the bank's later changes are followed from its position; one that
// does not fit (another bank's, cut short, damaged, behind a trimmed change log, of an earlier
// layout) is never used: the bank is read whole and a new snapshot written; a server killed while
// writing one leaves the previous file as it was, and the next start ignores the partial one.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "bank_kinds.h"
#include "child_process.h"
#include "serving_process.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace chati::service::testing {
namespace {

namespace fs = std::filesystem;

// Far longer than a small bank's snapshot takes, even in a sanitizer build on a busy machine.
constexpr auto write_deadline = std::chrono::seconds(60);

fs::path index_file_in(const fs::path& folder) {
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".index") return e.path();
  }
  ADD_FAILURE() << "no snapshot in " << folder;
  return {};
}

template <typename Bank>
class index_snapshot : public ::testing::Test {
 protected:
  void import(const Bank& bank, const std::string& csv) {
    const fs::path file = scratch_ / "import.csv";
    write_file(file, "question,answer\n" + csv);
    const finished_process done =
        run_server_command({"import", "--bank", bank.name(), file.string()}, scratch_);
    ASSERT_EQ(done.exit_code, 0) << done.err;
  }

  std::unique_ptr<serving_process> serve(const Bank& bank, const fs::path& snapshots) {
    auto server = std::make_unique<serving_process>(
        bank.name(), scratch_, std::vector<std::string>{"--snapshot-dir", snapshots.string()});
    EXPECT_NE(server->port(), 0) << server->log();
    return server;
  }

  static bool said(const serving_process& server, const std::string& text) {
    return server.log().find(text) != std::string::npos;
  }

  // Serves `bank` until its snapshot is written; the snapshot file.
  fs::path make_snapshot(const Bank& bank, const fs::path& snapshots) {
    auto server = serve(bank, snapshots);
    EXPECT_TRUE(wait_until([&] { return said(*server, "written"); }, write_deadline))
        << server->log();
    EXPECT_EQ(server->stop(), 0);
    return index_file_in(snapshots);
  }

  temp_dir scratch_dir_;
  const fs::path scratch_ = scratch_dir_.path();
  const fs::path snapshots_ = scratch_ / "snapshots";
  Bank bank_;
};

TYPED_TEST_SUITE(index_snapshot, bank_kinds, kind_names);

TYPED_TEST(index_snapshot, one_that_fits_is_used_and_the_bank_followed_from_where_it_stands) {
  this->import(this->bank_, "床前明月光的下一句是什么,疑是地上霜\n一加一等于几,二\n");
  const fs::path snapshot = this->make_snapshot(this->bank_, this->snapshots_);
  ASSERT_FALSE(snapshot.empty());

  // Changed while no server ran: the snapshot is behind the bank.
  this->import(this->bank_, "白日依山尽的下一句是什么,黄河入海流\n");
  auto server = this->serve(this->bank_, this->snapshots_);
  EXPECT_TRUE(this->said(*server, "index snapshot " + snapshot.string() + " used: 2 questions"))
      << server->log();
  EXPECT_TRUE(this->said(*server, "1 changed since")) << server->log();
  EXPECT_EQ(server->health()["index"], "snapshot");
  EXPECT_EQ(server->health()["questions"], 3);
  EXPECT_EQ(server->answer_of("床前明月光的下一句是什么"), "疑是地上霜");
  EXPECT_EQ(server->answer_of("白日依山尽的下一句是什么"), "黄河入海流");

  // And while it runs.
  this->import(this->bank_, "欲穷千里目的下一句是什么,更上一层楼\n");
  EXPECT_TRUE(
      wait_until([&] { return server->answer_of("欲穷千里目的下一句是什么") == "更上一层楼"; },
                 write_deadline))
      << server->log();
  EXPECT_EQ(server->stop(), 0);
}

struct unfit_case {
  const char* name;
  const char* reason;  // as the log says it
};

TYPED_TEST(index_snapshot, one_that_does_not_fit_is_never_used_and_a_new_one_is_written) {
  const unfit_case cases[] = {
      {"another bank's", "it is of another bank"},
      {"cut short", "it is cut short"},
      {"damaged", "its checksum does not match"},
      {"behind a trimmed log", "the bank's change log no longer reaches back to it"},
      {"of an earlier layout", "it was written by another version"},
  };
  TypeParam other_bank;
  this->import(other_bank, "另一个题库的题是什么,另一个答案\n");
  const fs::path other_snapshot = this->make_snapshot(other_bank, this->scratch_ / "other");

  this->import(this->bank_, "床前明月光的下一句是什么,疑是地上霜\n");
  for (const unfit_case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(this->snapshots_);
    const fs::path snapshot = this->make_snapshot(this->bank_, this->snapshots_);
    ASSERT_FALSE(snapshot.empty());
    const std::string bytes = read_file(snapshot);
    const std::string name = c.name;
    if (name == "another bank's") {
      fs::copy_file(other_snapshot, snapshot, fs::copy_options::overwrite_existing);
    } else if (name == "cut short") {
      fs::resize_file(snapshot, bytes.size() / 2);
    } else if (name == "of an earlier layout") {
      fs::copy_file(CHATI_SOURCE_DIR "/tests/service/bank_store/fixtures/earlier_layout.index",
                    snapshot, fs::copy_options::overwrite_existing);
    } else if (name == "damaged") {
      std::string damaged = bytes;
      damaged[damaged.size() / 2] ^= 0x20;
      write_file(snapshot, damaged);
    } else {
      // The change log is trimmed of week-old entries by the next edit: those after the snapshot
      // too.
      this->import(this->bank_, "举头望明月的下一句是什么,低头思故乡\n");
      this->bank_.age_change_log();
      this->import(this->bank_, "一加一等于几,二\n");
    }

    auto server = this->serve(this->bank_, this->snapshots_);
    EXPECT_TRUE(
        this->said(*server, "not used: " + std::string(c.reason) + "; reading the bank whole"))
        << server->log();
    EXPECT_EQ(server->health()["index"], "read whole");
    EXPECT_EQ(server->answer_of("床前明月光的下一句是什么"), "疑是地上霜");
    EXPECT_EQ(server->answer_of("另一个题库的题是什么"), "");
    EXPECT_TRUE(wait_until([&] { return this->said(*server, "written"); }, write_deadline))
        << server->log();
    EXPECT_EQ(server->stop(), 0);

    auto again = this->serve(this->bank_, this->snapshots_);
    EXPECT_TRUE(this->said(*again, "used: ")) << again->log();
    EXPECT_EQ(again->health()["index"], "snapshot");
    EXPECT_EQ(again->answer_of("床前明月光的下一句是什么"), "疑是地上霜");
    EXPECT_EQ(again->stop(), 0);
  }
}

TYPED_TEST(index_snapshot, a_server_killed_while_writing_one_leaves_the_previous_file) {
  TypeParam other_bank;
  this->import(other_bank, "另一个题库的题是什么,另一个答案\n");
  const fs::path other_snapshot = this->make_snapshot(other_bank, this->scratch_ / "other");
  this->import(this->bank_, "床前明月光的下一句是什么,疑是地上霜\n");
  const fs::path snapshot = this->make_snapshot(this->bank_, this->snapshots_);
  ASSERT_FALSE(snapshot.empty());
  fs::copy_file(other_snapshot, snapshot, fs::copy_options::overwrite_existing);
  const std::string previous = read_file(snapshot);

  // The system ends a process that writes past its file-size limit, in the middle of that write:
  // here, the new snapshot's (a few pages into it).
  constexpr std::size_t size_limit = 16384;
  ASSERT_GT(previous.size(), size_limit);
  child_process killed({"/usr/bin/prlimit", "--fsize=" + std::to_string(size_limit),
                        CHATI_SERVER_PATH, "serve", "--bank", this->bank_.name(), "--listen",
                        "127.0.0.1:0", "--snapshot-dir", this->snapshots_.string()},
                       {}, this->scratch_ / "killed.err");
  EXPECT_EQ(killed.wait(write_deadline), -1);
  EXPECT_TRUE(killed.ended_by_signal()) << read_file(this->scratch_ / "killed.err");
  EXPECT_EQ(read_file(snapshot), previous);
  std::vector<fs::path> partial;
  for (const fs::directory_entry& e : fs::directory_iterator(this->snapshots_)) {
    if (e.path() != snapshot) partial.push_back(e.path());
  }
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_NE(partial[0].filename().string().find(".partial."), std::string::npos) << partial[0];

  auto server = this->serve(this->bank_, this->snapshots_);
  EXPECT_TRUE(this->said(*server, "not used: it is of another bank")) << server->log();
  EXPECT_FALSE(fs::exists(partial[0]));
  EXPECT_EQ(server->answer_of("床前明月光的下一句是什么"), "疑是地上霜");
  EXPECT_TRUE(wait_until([&] { return this->said(*server, "written"); }, write_deadline))
      << server->log();
  EXPECT_EQ(server->stop(), 0);
  auto again = this->serve(this->bank_, this->snapshots_);
  EXPECT_TRUE(this->said(*again, "used: ")) << again->log();
  EXPECT_EQ(again->stop(), 0);
}

// A backup put back with cp (the same file, written over) and edited since gives the snapshot's
// position to another change: the snapshot is of that bank's past, not of what it holds now.
TYPED_TEST(index_snapshot, is_not_used_for_a_copy_of_the_bank_put_back_and_edited_since) {
  if (!std::is_same_v<TypeParam, sqlite_bank>) GTEST_SKIP() << "a bank file alone is copied";
  this->import(this->bank_, "床前明月光的下一句是什么,疑是地上霜\n");
  const fs::path backup = this->scratch_ / "backup.sqlite";
  fs::copy_file(this->bank_.name(), backup);
  this->import(this->bank_, "一加一等于几,二\n");
  ASSERT_FALSE(this->make_snapshot(this->bank_, this->snapshots_).empty());

  ASSERT_EQ(run_to_end({"/bin/cp", backup.string(), this->bank_.name()}, this->scratch_).exit_code,
            0);
  this->import(this->bank_, "白日依山尽的下一句是什么,黄河入海流\n");
  auto server = this->serve(this->bank_, this->snapshots_);
  EXPECT_TRUE(this->said(*server,
                         "not used: the bank's change log holds another change at its "
                         "position"))
      << server->log();
  EXPECT_EQ(server->health()["index"], "read whole");
  EXPECT_EQ(server->answer_of("一加一等于几"), "");
  EXPECT_EQ(server->answer_of("白日依山尽的下一句是什么"), "黄河入海流");
  EXPECT_EQ(server->answer_of("床前明月光的下一句是什么"), "疑是地上霜");
  EXPECT_EQ(server->stop(), 0);
}

// The snapshot a server started from, and the one it has just written, may be cut short or emptied
// under it: it answers on from what it read.
TYPED_TEST(index_snapshot, cut_short_under_a_running_server_leaves_it_answering) {
  this->import(this->bank_, "床前明月光的下一句是什么,疑是地上霜\n一加一等于几,二\n");
  for (const bool just_written : {true, false}) {
    SCOPED_TRACE(just_written ? "the snapshot it wrote" : "the snapshot it started from");
    fs::remove_all(this->snapshots_);
    fs::path snapshot;
    std::unique_ptr<serving_process> server;
    if (just_written) {
      server = this->serve(this->bank_, this->snapshots_);
      ASSERT_TRUE(wait_until([&] { return this->said(*server, "written"); }, write_deadline))
          << server->log();
      snapshot = index_file_in(this->snapshots_);
    } else {
      snapshot = this->make_snapshot(this->bank_, this->snapshots_);
      server = this->serve(this->bank_, this->snapshots_);
      ASSERT_EQ(server->health()["index"], "snapshot") << server->log();
    }
    for (const std::uintmax_t size : {std::uintmax_t{4096}, std::uintmax_t{0}}) {
      fs::resize_file(snapshot, size);
      EXPECT_EQ(server->answer_of("床前明月光的下一句是什么"), "疑是地上霜") << server->log();
      EXPECT_EQ(server->answer_of("一加一等于几"), "二");
    }
    EXPECT_EQ(server->stop(), 0) << server->log();
  }
}

// Anything but a regular file in its place (a FIFO would hold open() for ever) is not read.
TYPED_TEST(index_snapshot, a_fifo_in_its_place_is_not_read) {
  this->import(this->bank_, "床前明月光的下一句是什么,疑是地上霜\n");
  const fs::path snapshot = this->make_snapshot(this->bank_, this->snapshots_);
  ASSERT_FALSE(snapshot.empty());
  fs::remove(snapshot);
  ASSERT_EQ(::mkfifo(snapshot.c_str(), 0644), 0);
  auto server = this->serve(this->bank_, this->snapshots_);
  EXPECT_TRUE(this->said(*server, "not used: it is not a regular file")) << server->log();
  EXPECT_EQ(server->answer_of("床前明月光的下一句是什么"), "疑是地上霜");
  EXPECT_EQ(server->stop(), 0);
}

}  // namespace
}  // namespace chati::service::testing
