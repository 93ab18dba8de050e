// The import command as a user runs it: the real chati-server binary on real files.

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "sqlite/connection.h"
#include "store/bank_store.h"
#include "test_support.h"
#include "text/utf8.h"
#include "wait_until.h"

namespace chati::service {
namespace {

using testing::finished_process;
using testing::temp_dir;
using testing::write_file;

finished_process import(const temp_dir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {CHATI_SERVER_PATH, "import"});
  return testing::run_to_end(args, dir.path());
}

// Every row of the bank, in order: what "the bank is unchanged" compares.
std::string dump(const std::filesystem::path& bank) {
  std::string out;
  open_bank_reader(bank.string())
      ->read_all([&](std::int64_t id, const question_view& r, std::string_view norm) {
        out += std::to_string(id);
        for (std::string_view field : {r.question, r.answer, r.options, r.type, norm})
          (out += "|") += field;
        out += "\n";
      });
  return out;
}

TEST(import_command, help_and_usage_errors) {
  temp_dir dir;
  auto help = import(dir, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: chati-server import [--bank BANK] [--replace] FILE..."),
            std::string::npos);
  EXPECT_NE(help.out.find("Exit status: 0 when every row was done"), std::string::npos);

  const std::string bank = (dir / "b.sqlite").string();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--bank", bank}, {"--bank"}, {"--bank=", "f.csv"}, {"--frobnicate", "f.csv"}}) {
    auto r = import(dir, args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_NE(r.err.find("Try 'chati-server import --help'"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(bank));
}

TEST(import_command, bad_rows_are_reported_with_file_and_line_and_the_rest_goes_in) {
  temp_dir dir;
  const auto file = dir / "q.csv";
  write_file(file,
             "question,answer\n"
             "中国的首都是？,北京\n"
             "没有答案,\n"
             "\"坏的\"引号,x\n"
             "\"两行\n的题\",答案\n"
             "\xFF\xFE,x\n"
             "最后一题,好\n");
  const auto bank = dir / "b.sqlite";
  auto r = import(dir, {"--bank", bank.string(), file.string()});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  const std::string f = file.string();
  EXPECT_EQ(r.err, "chati-server: no bank at " + bank.string() + " yet: making a new one there\n" +
                       f + ":3: missing answer\n" + f +
                       ":4: text after the closing quote of a field\n" + f +
                       ":7: bytes that are not UTF-8\n");
  EXPECT_NE(r.out.find("3 added, 0 merged, 3 skipped from 1 file in "), std::string::npos) << r.out;
  EXPECT_NE(dump(bank).find("|两行\n的题|答案|"), std::string::npos);
}

TEST(edit_commands, a_path_with_no_bank_is_said_to_become_one_and_remove_leaves_it_alone) {
  temp_dir dir;
  const auto file = dir / "q.csv";
  write_file(file, "question,answer\n中国的首都是？,北京\n");
  const auto bank = dir / "mistyped.sqlite";

  auto removed = testing::run_to_end(
      {CHATI_SERVER_PATH, "remove", "--bank", bank.string(), file.string()}, dir.path());
  EXPECT_EQ(removed.exit_code, 1);
  EXPECT_EQ(removed.err, "chati-server: no bank at " + bank.string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(bank));

  // Said on a line of its own, and only the first time; the import succeeds as before.
  auto first = import(dir, {"--bank", bank.string(), file.string()});
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(first.err,
            "chati-server: no bank at " + bank.string() + " yet: making a new one there\n");
  auto second = import(dir, {"--bank", bank.string(), file.string()});
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.err, "");
}

// Half of a surrogate pair cannot be UTF-8: its row is reported and skipped, never stored.
TEST(import_command, a_json_line_with_a_lone_surrogate_is_reported_and_skipped) {
  temp_dir dir;
  const auto file = dir / "q.jsonl";
  write_file(file,
             "{\"question\": \"\\u4e2d\\u6587\", \"answer\": \"\\ud83d\\ude00\"}\n"
             "{\"question\": \"\\ud800\\u82f1\\u6587\", \"answer\": \"a\"}\n");
  const auto bank = dir / "b.sqlite";
  auto r = import(dir, {"--bank", bank.string(), file.string()});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.err, "chati-server: no bank at " + bank.string() + " yet: making a new one there\n" +
                       file.string() + ":2: not valid JSON\n");
  EXPECT_EQ(dump(bank), "1|中文|\xF0\x9F\x98\x80|||中文\n");
}

TEST(import_command, the_same_question_with_the_same_answer_is_stored_once) {
  temp_dir dir;
  const auto bank = dir / "b.sqlite";
  const auto first = dir / "first.csv";
  write_file(first, "question,answer\n中国的首都是？,北京\n中国的首都是？,南京\n");
  ASSERT_EQ(import(dir, {"--bank", bank.string(), first.string()}).exit_code, 0);

  // Decorated the way exam papers decorate it, now with options and a type: merged, and the
  // options and type it lacked are filled in. The other answer stays a question of its own.
  const auto second = dir / "second.jsonl";
  write_file(second,
             "{\"question\": \"12.【单选题】中国的首都是（2分）\", \"answer\": \"北京\", "
             "\"options\": \"A.北京 B.上海\", \"type\": \"单选题\"}\n"
             "{\"question\": \"中国的首都是？\", \"answer\": \"北京\"}\n");
  auto r = import(dir, {"--bank", bank.string(), second.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("0 added, 2 merged, 0 skipped"), std::string::npos) << r.out;
  EXPECT_EQ(dump(bank),
            "1|中国的首都是？|北京|A.北京 B.上海|单选题|中国的首都是\n"
            "2|中国的首都是？|南京|||中国的首都是\n");
}

TEST(edit_commands, correct_remove_and_report_what_they_did) {
  struct edit_case {
    const char* name;
    std::vector<std::string> command;
    const char* file;
    int exit_code;
    const char* summary;                  // the start of the summary line
    const char* report;                   // on stderr; "" when nothing
    std::vector<const char*> kept, gone;  // "question|answer|options|type" rows of the bank after
  };
  const edit_case cases[] = {
      {"replace keeps one answer, reports the unknown",
       {"import", "--replace"},
       "question,answer,type\n中国的首都是？,北京市,填空题\n不在库里的题,x,\n",
       3,
       "1 replaced, 1 not in the bank, 0 skipped from 1 file",
       ":3: not in the bank\n",
       {"|中国的首都是？|北京市||填空题|", "|法国的首都是？|巴黎|||"},
       {"南京"}},
      {"remove without an answer takes every answer",
       {"remove"},
       "question\n中国的首都是\n",
       0,
       "1 removed, 0 not in the bank, 0 skipped",
       "",
       {"|法国的首都是？|巴黎|||"},
       {"中国"}},
      {"remove with an answer takes that one",
       {"remove"},
       "{\"question\": \"中国的首都是？\", \"answer\": \"南京\"}\n",
       0,
       "1 removed",
       "",
       {"|中国的首都是？|北京|||"},
       {"南京"}},
      {"remove of unknown questions only does nothing",
       {"remove"},
       "question\n没有这道题\n",
       4,
       "0 removed, 1 not in the bank, 0 skipped",
       ":2: not in the bank\n",
       {"北京", "南京", "巴黎"},
       {}},
      {"import of bad rows only does nothing",
       {"import"},
       "question,answer\n只有题,\n",
       4,
       "0 added, 0 merged, 1 skipped",
       ":2: missing answer\n",
       {"北京", "南京", "巴黎"},
       {}},
  };
  for (const edit_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const auto bank = dir / "b.sqlite";
    const auto base = dir / "base.csv";
    write_file(base,
               "question,answer\n中国的首都是？,北京\n中国的首都是？,南京\n法国的首都是？,巴黎\n");
    ASSERT_EQ(import(dir, {"--bank", bank.string(), base.string()}).exit_code, 0);
    const auto file = dir / "edit.txt";
    write_file(file, c.file);
    std::vector<std::string> args(c.command.begin() + 1, c.command.end());
    args.insert(args.end(), {"--bank", bank.string(), file.string()});
    args.insert(args.begin(), {CHATI_SERVER_PATH, c.command[0]});
    const auto r = testing::run_to_end(args, dir.path());
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_TRUE(r.out.starts_with(c.summary)) << r.out;
    EXPECT_EQ(r.err, *c.report ? file.string() + c.report : "");
    const std::string rows = dump(bank);
    for (const char* kept : c.kept)
      EXPECT_NE(rows.find(kept), std::string::npos) << kept << "\n" << rows;
    for (const char* gone : c.gone)
      EXPECT_EQ(rows.find(gone), std::string::npos) << gone << "\n" << rows;
  }
}

TEST(import_command, gbk_file_is_stored_as_utf8) {
  temp_dir dir;
  const auto bank = dir / "b.sqlite";
  const auto file = dir / "gbk.csv";
  // "question,answer,type\n中文的题,答案,填空题\n" in GBK, with CRLF line ends.
  write_file(file,
             "question,answer,type\r\n\xD6\xD0\xCE\xC4\xB5\xC4\xCC\xE2,\xB4\xF0\xB0\xB8,"
             "\xCC\xEE\xBF\xD5\xCC\xE2\r\n");
  auto r = import(dir, {"--bank", bank.string(), file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dump(bank), "1|中文的题|答案||填空题|中文的题\n");
}

// Rows past a bound, or in another encoding than the file's, are reported by their line like any
// bad row, and the rest goes in.
TEST(import_command, rows_past_a_bound_or_in_another_encoding_are_reported_by_line) {
  struct row_case {
    const char* name;
    const char* file;
    std::string text;  // the third line is the bad one
    const char* says;
  };
  // GBK: "中国的首都是？,北京", "床前明月光的下一句是,疑是地上霜".
  const std::string gbk_capital =
      "\xD6\xD0\xB9\xFA\xB5\xC4\xCA\xD7\xB6\xBC\xCA\xC7\xA3\xBF,\xB1\xB1\xBE\xA9";
  const std::string gbk_poem =
      "\xB4\xB2\xC7\xB0\xC3\xF7\xD4\xC2\xB9\xE2\xB5\xC4\xCF\xC2\xD2\xBB\xBE\xE4\xCA\xC7,"
      "\xD2\xC9\xCA\xC7\xB5\xD8\xC9\xCF\xCB\xAA";
  const row_case cases[] = {
      {"a line of commas", "q.csv",
       "question,answer\n中国的首都是？,北京\n" + std::string(31 << 20, ',') +
           "\n床前明月光的下一句是,疑是地上霜\n",
       "more than 1024 fields"},
      {"a JSON line too long", "q.jsonl",
       "{\"question\": \"中国的首都是？\", \"answer\": \"北京\"}\n\n{\"question\": \"x\", "
       "\"answer\": [" +
           std::string(2 << 20, '1') +
           "]}\n{\"question\": \"床前明月光的下一句是\", \"answer\": \"疑是地上霜\"}\n",
       "line longer than 1 MiB"},
      {"a UTF-8 line in a GBK file", "q.csv",
       "question,answer\n" + gbk_capital + "\n上海在哪里呢,中国\n" + gbk_poem + "\n",
       "text in UTF-8 in a file read as GBK"},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const auto bank = dir / "b.sqlite";
    const auto file = dir / c.file;
    write_file(file, c.text);
    auto r = import(dir, {"--bank", bank.string(), file.string()});
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), file.string() + ":3: " + c.says + "\n");
    EXPECT_EQ(dump(bank),
              "1|中国的首都是？|北京|||中国的首都是\n2|床前明月光的下一句是|疑是地上霜|||"
              "床前明月光的下一句是\n");
  }
}

TEST(import_command, a_file_that_cannot_be_imported_leaves_the_bank_as_it_was) {
  temp_dir dir;
  const auto bank = dir / "b.sqlite";
  const auto good = dir / "good.csv";
  write_file(good, "question,answer\n一,1\n");
  ASSERT_EQ(import(dir, {"--bank", bank.string(), good.string()}).exit_code, 0);
  const std::string before = dump(bank);

  const auto no_answer = dir / "no_answer.csv";
  write_file(no_answer, "question,reply\n二,2\n");
  auto r =
      import(dir, {"--bank", bank.string(), no_answer.string(), (dir / "missing.csv").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(no_answer.string() +
                       ": missing column \"answer\" in the header row (found: question, reply)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("missing.csv: cannot read: No such file or directory"), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("; 2 files not imported"), std::string::npos) << r.out;
  EXPECT_EQ(dump(bank), before);
}

// A filesystem of a few MiB of its own (tmpfs), mounted for one test and removed after it.
class small_filesystem {
 public:
  explicit small_filesystem(const std::filesystem::path& where) : where_(where) {
    std::filesystem::create_directory(where_);
    if (::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m") != 0)
      error_ = std::strerror(errno);
  }
  ~small_filesystem() {
    if (error_.empty()) ::umount2(where_.c_str(), MNT_DETACH);
  }
  small_filesystem(const small_filesystem&) = delete;
  small_filesystem& operator=(const small_filesystem&) = delete;

  // Why it could not be mounted (mounting needs root); empty when it is.
  const std::string& error() const { return error_; }

 private:
  std::filesystem::path where_;
  std::string error_;
};

// The disk fills while the import's pages spill from its 64 MiB cache into the file: the import
// fails, rolls back before it ends, and leaves the file byte for byte as it was, with no journal
// left for a later reader to play back (a copy taken meanwhile would be damaged).
TEST(import_command, an_import_that_fills_the_disk_leaves_the_file_as_it_was) {
  temp_dir dir;
  small_filesystem disk(dir / "disk");
  if (!disk.error().empty())
    GTEST_SKIP() << "cannot mount a small filesystem here: " << disk.error();
  const auto bank = dir / "disk" / "b.sqlite";
  const auto small = dir / "small.csv";
  write_file(small, "question,answer\n已有的题,已有的答案\n");
  ASSERT_EQ(import(dir, {"--bank", bank.string(), small.string()}).exit_code, 0);
  const std::string before = testing::read_file(bank);

  // Long, different questions: far more pages than the cache holds, in a few thousand rows.
  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> letter(0x4E00, 0x9FA5);
  std::string big = "question,answer\n";
  std::u32string question(600, U' ');
  for (int i = 0; i < 12000; ++i) {
    for (char32_t& c : question) c = static_cast<char32_t>(letter(random));
    big += encode_utf8(question) + "," + std::to_string(i) + "\n";
  }
  const auto big_file = dir / "big.csv";
  write_file(big_file, big);

  const auto r = import(dir, {"--bank", bank.string(), big_file.string()});
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_EQ(r.err, big_file.string() + ": not imported: database or disk is full\n");
  EXPECT_FALSE(std::filesystem::exists(bank.string() + "-journal")) << "a journal was left behind";
  EXPECT_TRUE(testing::read_file(bank) == before) << "the file is not as it was";
}

TEST(import_command, clear_errors_for_a_bank_that_is_not_one) {
  temp_dir dir;
  const auto file = dir / "q.csv";
  write_file(file, "question,answer\nq,a\n");
  const auto text = dir / "notes.txt";
  write_file(text,
             "these are my notes, not a database at all, but long enough to look like one......");
  auto r = import(dir, {"--bank", text.string(), file.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("not a question bank"), std::string::npos) << r.err;
  EXPECT_EQ(testing::read_file(text),
            "these are my notes, not a database at all, but long enough to look like one......");

  r = import(dir, {"--bank", (dir / "no" / "such" / "dir.sqlite").string(), file.string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
}

// An import adding many rows builds the index of questions and answers anew at its end, and
// meanwhile finds them by their keys in memory: it merges like any import, with questions from
// before it and with its own rows from before and after the index was put aside.
TEST(import_command, a_large_import_merges_like_a_small_one) {
  temp_dir dir;
  const auto bank = dir / "b.sqlite";
  const auto small = dir / "small.csv";
  write_file(small, "question,answer\n甲题,甲答\n");
  ASSERT_EQ(import(dir, {"--bank", bank.string(), small.string()}).exit_code, 0);
  auto reader = open_bank_reader(bank.string());
  std::int64_t position =
      reader->read_all([](std::int64_t, const question_view&, std::string_view) {});

  std::string big = "question,answer,options,type\n";
  for (int i = 0; i <= 70000; ++i)
    big += "问题" + std::to_string(i) + ",答案" + std::to_string(i) + ",,\n";
  big +=
      "12.【单选题】甲题（2分）,甲答,A.甲答 B.乙答,单选题\n"  // a question from before: options and
                                                              // type filled in
      "问题5,答案5,,填空题\n"                                 // one of the first rows of this file
      "问题69999,答案69999,,\n"                               // a later one, nothing to fill in
      "问题70000,答案70000,,简答题\n"
      "问题5,另一个答案,,\n";  // another answer: a question of its own
  const auto big_file = dir / "big.csv";
  write_file(big_file, big);
  auto r = import(dir, {"--bank", bank.string(), big_file.string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.find("70002 added, 4 merged, 0 skipped from 1 file in "), 0u) << r.out;

  const std::string rows = dump(bank);
  for (const char* row :
       {"\n1|甲题|甲答|A.甲答 B.乙答|单选题|甲题\n", "|问题5|答案5||填空题|问题5\n",
        "|问题69999|答案69999|||问题69999\n", "|问题70000|答案70000||简答题|问题70000\n",
        "|问题5|另一个答案|||问题5\n"}) {
    EXPECT_NE(("\n" + rows).find(row), std::string::npos) << row;
  }
  // A follower reads the filled-in question and every added one.
  std::size_t changes = 0;
  bool filled = false;
  for (auto batch = reader->changes_after(position, 100000); !batch.empty();
       batch = reader->changes_after(position, 100000)) {
    for (const bank_change& c : batch) {
      ++changes;
      position = c.position;
      filled = filled || (c.id == 1 && c.row.type == "单选题");
    }
  }
  EXPECT_EQ(changes, 70003u);
  EXPECT_TRUE(filled);

  // The index is back: the next import merges through it.
  const auto again = dir / "again.csv";
  write_file(again, "question,answer\n问题1,答案1\n");
  auto r2 = import(dir, {"--bank", bank.string(), again.string()});
  EXPECT_EQ(r2.out.find("0 added, 1 merged, 0 skipped"), 0u) << r2.out;
  EXPECT_EQ(sqlite_number(sqlite_open(bank, SQLITE_OPEN_READONLY).get(),
                          "SELECT count(*) FROM sqlite_schema WHERE name = 'question_norm_answer'"),
            1);
}

// A long import tells its progress on a terminal, on a line drawn over itself; without a terminal
// it prints what it always printed. The line waits a few seconds before it appears, so the import
// is held for as long as it takes: a reader of the bank keeps it from committing until the line
// is there.
TEST(import_command, a_long_import_shows_its_progress_on_a_terminal_only) {
  temp_dir dir;
  std::string rows = "question,answer\n";
  for (int i = 0; i < 20000; ++i)
    rows += "问题" + std::to_string(i) + ",答案" + std::to_string(i) + "\n";
  const auto file = dir / "many.csv";
  write_file(file, rows);
  const auto bank = dir / "a.sqlite";
  const auto seed = dir / "seed.csv";
  write_file(seed, "question,answer\n已有的题,已有的答案\n");
  ASSERT_EQ(import(dir, {"--bank", bank.string(), seed.string()}).exit_code, 0);

  auto reader = sqlite_open(bank, SQLITE_OPEN_READONLY);
  sqlite_exec(reader.get(), "BEGIN");
  ASSERT_EQ(sqlite_number(reader.get(), "SELECT count(*) FROM question"), 1);
  // `script` runs the import on a pseudo-terminal of its own and copies what it shows into a file,
  // flushed as it goes.
  const auto shown_file = dir / "terminal.txt";
  testing::child_process on_terminal(
      {"/usr/bin/script", "-qefc",
       std::string(CHATI_SERVER_PATH) + " import --bank " + bank.string() + " " + file.string(),
       shown_file.string()},
      {}, dir / "script.err");
  ASSERT_TRUE(testing::wait_until(
      [&] {
        return std::filesystem::exists(shown_file) &&
               testing::read_file(shown_file).find(" rows read (") != std::string::npos;
      },
      std::chrono::seconds(60)))
      << testing::read_file(shown_file);
  sqlite_exec(reader.get(), "COMMIT");
  EXPECT_EQ(on_terminal.wait(std::chrono::seconds(120)), 0);

  const std::string shown = testing::read_file(shown_file);
  const std::size_t summary = shown.find("20000 added, 0 merged, 0 skipped from 1 file in ");
  ASSERT_NE(summary, std::string::npos) << shown;
  const std::size_t line = shown.find("\r" + file.string() + ": ");
  ASSERT_NE(line, std::string::npos) << shown;
  EXPECT_NE(shown.find(" rows read (", line), std::string::npos) << shown;
  EXPECT_NE(shown.find(" rows/s", line), std::string::npos) << shown;
  // Taken away before the summary, which has a line of its own.
  EXPECT_EQ(shown.substr(summary - 4, 4), "\r\x1b[K") << shown;

  auto piped = import(dir, {"--bank", (dir / "b.sqlite").string(), file.string()});
  EXPECT_EQ(piped.exit_code, 0);
  EXPECT_EQ(piped.err, "chati-server: no bank at " + (dir / "b.sqlite").string() +
                           " yet: making a new one there\n");
  EXPECT_EQ(piped.out.find("20000 added, 0 merged, 0 skipped from 1 file in "), 0u) << piped.out;
}

TEST(import_command, a_killed_import_leaves_the_bank_as_it_was) {
  temp_dir dir;
  const auto bank = dir / "b.sqlite";
  const auto small = dir / "small.csv";
  write_file(small, "question,answer\n已有的题,已有的答案\n");
  ASSERT_EQ(import(dir, {"--bank", bank.string(), small.string()}).exit_code, 0);
  const std::string before = dump(bank);

  std::string big = "question,answer\n";
  for (int i = 0; i < 300000; ++i)
    big += "第" + std::to_string(i) + "个问题是什么,答案" + std::to_string(i) + "\n";
  const auto big_file = dir / "big.csv";
  write_file(big_file, big);

  testing::child_process importing(
      {CHATI_SERVER_PATH, "import", "--bank", bank.string(), big_file.string()}, {},
      dir / "import.err");
  // The rollback journal appears once the import writes into the bank: kill it then.
  const auto journal = std::filesystem::path(bank.string() + "-journal");
  testing::wait_until([&] { return std::filesystem::exists(journal) || !importing.running(); },
                      std::chrono::seconds(60));
  ASSERT_TRUE(importing.running()) << "the import ended before it could be killed";
  ASSERT_TRUE(std::filesystem::exists(journal));
  importing.signal(SIGKILL);
  importing.wait(std::chrono::seconds(30));
  ASSERT_TRUE(importing.ended_by_signal());

  EXPECT_EQ(dump(bank), before);
  // And the bank still takes imports.
  const auto more = dir / "more.csv";
  write_file(more, "question,answer\n新的题,新的答案\n");
  EXPECT_EQ(import(dir, {"--bank", bank.string(), more.string()}).exit_code, 0);
  EXPECT_NE(dump(bank).find("新的题"), std::string::npos);
}

}  // namespace
}  // namespace chati::service
