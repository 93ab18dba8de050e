// What the operators' console keeps in or takes from the bank, on every kind of bank, over real
// HTTP with a signed-in session: the traffic by hour survives a restart (a server stopped with
// SIGTERM and started again shows its earlier hours; servers sharing a bank keep their own;
// hours older than the week go whatever their server), and the bank's backup (a SQLite bank as
// a download, one at a time, audited; PostgreSQL's pg_dump command instead).

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <type_traits>
#include <vector>

#include "bank_kinds.h"
#include "child_process.h"
#include "console_session.h"
#include "http/password.h"
#include "question/stored_norm.h"
#include "serving_process.h"
#include "store/bank_store.h"
#include "store/operator_store.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace chati::service {
namespace {

namespace fs = std::filesystem;
using testing::bank_kinds;
using testing::card_value;
using testing::console_session;
using testing::get_request;
using testing::kind_names;
using testing::raw_connection;
using testing::request_once;
using testing::serving_process;
using testing::sqlite_bank;
using testing::temp_dir;
using testing::wait_until;

constexpr auto deadline = std::chrono::seconds(60);
const std::string password = "one long password for the console";

template <typename Bank>
class console_on_bank : public ::testing::Test {
 protected:
  console_on_bank() {
    add_questions({{"一加一等于几", "二", "", ""}});
    open_operator_store(bank_.name())->add({"teacher", hash_password(password), 0});
  }

  void add_questions(const std::vector<question_row>& rows) {
    auto edit = begin_bank_edit(bank_.name());
    for (const question_row& row : rows)
      edit->add(row, stored_norm(row.question, row.answer, row.options));
    edit->commit();
  }

  // A server of that name on the bank, with its console, ready to answer.
  std::unique_ptr<serving_process> start(const std::string& name) {
    auto server = std::make_unique<serving_process>(
        bank_.name(), scratch_.path(),
        std::vector<std::string>{"--admin-listen", "127.0.0.1:0", "--server-name", name,
                                 "--rate-limit", "0"});
    EXPECT_TRUE(wait_until(
        [&] {
          const auto ready = request_once(server->port(), get_request("/readyz"));
          return ready && ready->status == 200;
        },
        deadline))
        << server->log();
    return server;
  }

  // `answered` questions the bank answers and `missed` it does not.
  static void ask(const serving_process& server, int answered, int missed) {
    for (int i = 0; i < answered; ++i) EXPECT_EQ(server.answer_of("一加一等于几"), "二");
    for (int i = 0; i < missed; ++i) EXPECT_EQ(server.answer_of("火星上最高的山叫什么名字"), "");
  }

  std::int64_t kept_queries(const std::string& server) {
    return bank_.number("SELECT coalesce(sum(queries), 0) FROM traffic_hour WHERE server = '" +
                        server + "'");
  }

  Bank bank_;
  temp_dir scratch_;
};

TYPED_TEST_SUITE(console_on_bank, bank_kinds, kind_names);

TYPED_TEST(console_on_bank, a_restart_shows_the_servers_own_earlier_hours_of_traffic) {
  std::string log;
  {
    const auto web1 = this->start("web1");
    this->ask(*web1, 3, 2);
    EXPECT_EQ(web1->stop(), 0);  // the last write is made at stop
    log = web1->log();
  }
  EXPECT_EQ(this->kept_queries("web1"), 5) << log;
  {
    const auto web2 = this->start("web2");
    this->ask(*web2, 4, 0);
    EXPECT_EQ(web2->stop(), 0);
  }
  EXPECT_EQ(this->kept_queries("web2"), 4);

  // An hour of web1's two hours ago, and one of a server gone for eight days.
  const std::int64_t hour = std::time(nullptr) / 3600 * 3600;
  this->bank_.run("INSERT INTO traffic_hour VALUES ('web1', " + std::to_string(hour - 7200) +
                  ", 7, 6, '0 0 0 0 7 0 0 0 0 0 0 0 0')");
  this->bank_.run("INSERT INTO traffic_hour VALUES ('gone', " + std::to_string(hour - 8 * 86400) +
                  ", 9, 9, '9 0 0 0 0 0 0 0 0 0 0 0 0')");

  const auto web1 = this->start("web1");
  const console_session teacher(web1->admin_port(), "teacher", password);
  ASSERT_TRUE(teacher.signed_in()) << web1->log();
  std::string page;
  // Read back on the writer's thread, moments after the server is ready.
  EXPECT_TRUE(wait_until(
      [&] {
        const auto overview = teacher.get("/");
        page = overview && overview->status == 200 ? overview->body : "";
        return card_value(page, "7 天查询") == "12";
      },
      deadline))
      << page;
  EXPECT_EQ(card_value(page, "7 天答出"), "9");
  EXPECT_NE(page.find("本服务器 <code>web1</code>"), std::string::npos);

  // Counted on top of what was read, written once.
  this->ask(*web1, 1, 0);
  EXPECT_EQ(web1->stop(), 0);
  EXPECT_EQ(this->kept_queries("web1"), 13);
  EXPECT_EQ(this->kept_queries("web2"), 4);
  EXPECT_EQ(this->kept_queries("gone"), 0);
  EXPECT_EQ(this->bank_.number("SELECT count(*) FROM traffic_hour WHERE hour_start < " +
                               std::to_string(hour - 7 * 86400)),
            0);
}

TYPED_TEST(console_on_bank, a_traffic_table_it_cannot_read_is_logged_and_the_server_serves) {
  this->bank_.run("CREATE TABLE traffic_hour (unrelated text)");
  const auto web1 = this->start("web1");
  this->ask(*web1, 1, 0);
  const console_session teacher(web1->admin_port(), "teacher", password);
  ASSERT_TRUE(teacher.signed_in()) << web1->log();
  // Counted once its answer is out, which another loop may come after.
  EXPECT_TRUE(wait_until(
      [&] {
        const auto overview = teacher.get("/");
        return overview && card_value(overview->body, "7 天查询") == "1";
      },
      deadline));
  EXPECT_EQ(web1->stop(), 0);
  EXPECT_NE(web1->log().find("cannot keep the traffic history in the bank"), std::string::npos)
      << web1->log();
}

// The copies of the bank being made or sent, in the server's state folder (beside the bank).
std::vector<fs::path> copies_beside(const std::string& bank) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(bank).parent_path(), ec)) {
    if (entry.path().filename().string().starts_with(".chati-download-"))
      out.push_back(entry.path());
  }
  return out;
}

std::int64_t number_in(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::int64_t value = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      value = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return value;
}

std::string text_in(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  std::string value;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return value;
}

TYPED_TEST(console_on_bank, the_bank_page_backs_up_a_file_as_a_download_and_names_pg_dump_else) {
  constexpr bool is_file = std::is_same_v<TypeParam, sqlite_bank>;
  // Large enough that its copy does not fit in the sockets' buffers: a client that does not read
  // holds the download open.
  std::vector<question_row> rows;
  for (int i = 0; i < 60000; ++i) {
    rows.push_back({"备份下载第" + std::to_string(i) + "题：" + std::string(200, 'x'),
                    "答案" + std::to_string(i), "", ""});
  }
  if (is_file) this->add_questions(rows);
  const auto server = this->start("web1");
  const console_session teacher(server->admin_port(), "teacher", password);
  ASSERT_TRUE(teacher.signed_in()) << server->log();
  const auto bank_page = teacher.get("/bank");
  ASSERT_TRUE(bank_page && bank_page->status == 200);
  // Nothing without the form's token, and nothing from a GET.
  const auto forged = teacher.post("/bank/backup", "/bank", "csrf=0");
  EXPECT_EQ(forged ? forged->status : 0, 403);
  const auto got = teacher.get("/bank/backup");
  EXPECT_EQ(got ? got->status : 0, 405);

  if (!is_file) {
    EXPECT_EQ(bank_page->body.find("id=\"backup\""), std::string::npos);
    EXPECT_NE(bank_page->body.find("<pre id=\"pg-dump\">pg_dump -Fc -h "), std::string::npos)
        << bank_page->body;
    const auto refused = teacher.post("/bank/backup", "/bank", "");
    EXPECT_EQ(refused ? refused->status : 0, 409);
    return;
  }
  EXPECT_NE(bank_page->body.find("下载备份</button>"), std::string::npos) << bank_page->body;

  // A download left unread holds its copy: a second is refused until the first connection drops.
  {
    raw_connection unread(server->admin_port());
    ASSERT_TRUE(unread.send(teacher.post_request("/bank/backup", "/bank", "")));
    ASSERT_TRUE(wait_until([&] { return !copies_beside(this->bank_.name()).empty(); }, deadline));
    const auto second = teacher.post("/bank/backup", "/bank", "");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 409);

    EXPECT_NE(second->body.find("已有一个备份正在生成或下载"), std::string::npos) << second->body;
  }
  EXPECT_TRUE(wait_until([&] { return copies_beside(this->bank_.name()).empty(); }, deadline))
      << "the copy of a dropped download is kept";

  const auto download = teacher.post("/bank/backup", "/bank", "");
  ASSERT_TRUE(download);
  ASSERT_EQ(download->status, 200) << download->body.substr(0, 2000);
  EXPECT_TRUE(
      std::regex_match(download->header("content-disposition"),
                       std::regex("attachment; filename=\"bank-[0-9]{8}-[0-9]{6}\\.sqlite\"")))
      << download->header("content-disposition");
  const fs::path copy = this->scratch_.path() / "downloaded.sqlite";
  testing::write_file(copy, download->body);
  EXPECT_EQ(number_in(copy, "SELECT count(*) FROM question"), 60001);
  EXPECT_EQ(text_in(copy, "PRAGMA integrity_check"), "ok");
  const std::string id = text_in(copy, "SELECT id FROM bank_id");
  EXPECT_FALSE(id.empty());
  EXPECT_NE(id, text_in(this->bank_.name(), "SELECT id FROM bank_id"));
  EXPECT_TRUE(wait_until([&] { return copies_beside(this->bank_.name()).empty(); }, deadline));

  const auto audit = teacher.get("/audit");
  ASSERT_TRUE(audit);
  EXPECT_NE(audit->body.find("大小：" + std::to_string(download->body.size()) + " 字节"),
            std::string::npos)
      << audit->body;
}

TYPED_TEST(console_on_bank, copies_left_by_servers_that_ended_are_removed_when_a_server_starts) {
  if (!std::is_same_v<TypeParam, sqlite_bank>) GTEST_SKIP() << "a database bank is not copied";
  const fs::path folder = fs::path(this->bank_.name()).parent_path();
  const pid_t ended = ::fork();  // a process id no process has any more
  if (ended == 0) ::_exit(0);
  ASSERT_GT(ended, 0);
  ::waitpid(ended, nullptr, 0);
  const std::string gone = std::to_string(ended);
  const std::string running = std::to_string(::getpid());
  const std::vector<std::string> removed = {".chati-download-" + gone + "-a1b2c3",
                                            ".chati-download-" + gone + "-a1b2c3.partial." + gone};
  const std::vector<std::string> kept = {".chati-download-" + running + "-d4e5f6",
                                         ".chati-download-d4e5f6", "bank-copy.sqlite"};
  for (const auto& name : removed) testing::write_file(folder / name, "copy");
  for (const auto& name : kept) testing::write_file(folder / name, "copy");

  const auto server = this->start("web1");
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(folder / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
  EXPECT_NE(server->log().find("removed 2 backup copies"), std::string::npos) << server->log();
}

}  // namespace
}  // namespace chati::service
