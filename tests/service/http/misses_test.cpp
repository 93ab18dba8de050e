// The questions a server could not answer, end to end with a real server and a real SQLite bank:
// counted, written to the bank, listed by `misses` as a CSV that is filled in and imported, then
// answered and gone from the list; forgotten on request; not counted when turned off. And the
// server's metrics, served on the admin address only.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "percent_encode.h"
#include "raw_http.h"
#include "serving_process.h"
#include "temp_dir.h"

namespace chati::service::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Far longer than a write of the counts (every 5 s) and a change being answered take, even in a
// sanitizer build on a busy machine.
constexpr auto deadline = seconds(90);

const std::string unknown_mars = "火星上最高的山叫什么名字";
const std::string unknown_jupiter = "木星有多少颗已知的卫星呢";
const std::string unknown_quoted = "一个\"带引号\",和逗号的问题是什么";
const std::string never_answered = "永远不会有人回答的问题是什么呀";

class misses : public ::testing::Test {
 protected:
  misses() {
    write("seed.csv", "question,answer\n原来就有的题是什么,原来的答案\n");
    EXPECT_EQ(run({"import", "--bank", bank_, (scratch_ / "seed.csv").string()}).exit_code, 0);
  }

  std::string write(const std::string& name, const std::string& content) {
    const fs::path file = scratch_ / name;
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }

  finished_process run(const std::vector<std::string>& args) {
    return run_server_command(args, scratch_);
  }

  std::string listed() {
    const finished_process listing = run({"misses", "--bank", bank_});
    EXPECT_EQ(listing.exit_code, 0) << listing.err;
    return listing.out;
  }

  static void ask(const serving_process& server, const std::string& question, int times = 1) {
    for (int i = 0; i < times; ++i) ASSERT_TRUE(server.answer_of(question)) << server.log();
  }

  temp_dir scratch_dir_;
  const fs::path scratch_ = scratch_dir_.path();
  const std::string bank_ = (scratch_ / "bank.sqlite").string();
};

// The samples of a metrics page by name and labels as written: "name{a=\"b\"}" -> value.
std::map<std::string, double> samples_of(const std::string& page) {
  std::map<std::string, double> out;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.rfind(' ');
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

// The CSV line `misses` prints for a question asked `count` times, up to its dates.
std::string listed_line(const std::string& csv_question, int count) {
  return csv_question + ",,,," + std::to_string(count) + ",";
}

TEST_F(misses, a_filled_in_list_imports_and_its_questions_are_answered_and_leave_the_list) {
  serving_process server(bank_, scratch_);
  ASSERT_NE(server.port(), 0) << server.log();
  ask(server, unknown_mars, 3);
  ask(server, unknown_jupiter);
  ask(server, unknown_quoted, 2);
  ask(server, never_answered);
  ask(server, "原来就有的题是什么");  // answered: never listed
  const std::string quoted_csv = "\"一个\"\"带引号\"\",和逗号的问题是什么\"";

  std::string csv;
  ASSERT_TRUE(wait_until(
      [&] { return (csv = listed()).find(listed_line(never_answered, 1)) != std::string::npos; },
      deadline))
      << csv << server.log();
  std::istringstream lines(csv);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  ASSERT_EQ(rows.size(), 5u) << csv;
  EXPECT_EQ(rows[0], "question,answer,options,type,count,first_seen,last_seen");
  EXPECT_TRUE(rows[1].starts_with(listed_line(unknown_mars, 3))) << "most asked first:\n" << csv;
  EXPECT_TRUE(rows[2].starts_with(listed_line(quoted_csv, 2))) << csv;
  EXPECT_TRUE(std::regex_search(
      rows[1], std::regex(R"(,\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ,\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)")))
      << rows[1];

  // An operator fills in the answers of three and leaves the fourth empty.
  std::string filled = rows[0] + "\n";
  std::size_t empty_line = 0;
  const std::map<std::string, std::string> answers = {
      {unknown_mars, "奥林帕斯山"}, {unknown_jupiter, "九十五颗"}, {quoted_csv, "引号答案"}};
  for (std::size_t i = 1; i < rows.size(); ++i) {
    std::string row = rows[i];
    for (const auto& [question, answer] : answers) {
      if (row.starts_with(question + ",,")) row.insert(question.size() + 1, answer);
    }
    if (row.starts_with(never_answered + ",")) empty_line = i + 1;
    filled += row + "\n";
  }
  const finished_process imported = run({"import", "--bank", bank_, write("filled.csv", filled)});
  EXPECT_EQ(imported.exit_code, 3)
      << "the row left empty is reported and skipped: " << imported.err;
  EXPECT_NE(imported.err.find("filled.csv:" + std::to_string(empty_line) + ": missing answer"),
            std::string::npos)
      << imported.err;

  for (const auto& [question, answer] :
       std::map<std::string, std::string>{{unknown_mars, "奥林帕斯山"},
                                          {unknown_jupiter, "九十五颗"},
                                          {unknown_quoted, "引号答案"}}) {
    EXPECT_TRUE(
        wait_until([&, q = question, a = answer] { return server.answer_of(q) == a; }, deadline))
        << question;
  }
  ASSERT_TRUE(wait_until([&] { return (csv = listed()).find(unknown_mars) == std::string::npos; },
                         deadline))
      << "answered questions stay listed:\n"
      << csv;
  EXPECT_EQ(csv.find(unknown_jupiter), std::string::npos) << csv;
  EXPECT_NE(csv.find(never_answered), std::string::npos) << csv;

  const finished_process forgot = run({"misses", "--bank", bank_, "--forget",
                                       write("forget.csv", "question\n" + never_answered + "\n")});
  EXPECT_EQ(forgot.exit_code, 0) << forgot.err;
  EXPECT_EQ(listed(), "question,answer,options,type,count,first_seen,last_seen\n");
}

TEST_F(misses, are_written_at_shutdown_unless_turned_off) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on ? "on" : "off");
    fs::remove(bank_);
    EXPECT_EQ(run({"import", "--bank", bank_, (scratch_ / "seed.csv").string()}).exit_code, 0);
    serving_process server(bank_, scratch_, {"--record-misses", on ? "on" : "off"});
    ASSERT_NE(server.port(), 0) << server.log();
    ask(server, unknown_mars, 2);
    EXPECT_EQ(server.stop(), 0) << server.log();
    const std::string csv = listed();
    EXPECT_EQ(csv.find(listed_line(unknown_mars, 2)) != std::string::npos, on) << csv;
  }
}

// What a spreadsheet would run as a formula is listed with a ' before it, which import takes away.
TEST_F(misses, cells_a_spreadsheet_would_run_are_listed_as_text_and_import_as_asked) {
  const std::vector<std::string> formulas = {"=HYPERLINK(\"http://x\")是什么", "+86电话是什么",
                                             "-5的绝对值是多少", "@某人是什么意思"};
  {
    serving_process server(bank_, scratch_);
    ASSERT_NE(server.port(), 0) << server.log();
    for (const std::string& question : formulas) ask(server, question);
    EXPECT_EQ(server.stop(), 0) << server.log();
  }
  std::istringstream lines(listed());
  std::string filled, line;
  std::getline(lines, line);
  filled = line + "\n";
  std::size_t guarded = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(line.starts_with("'") || line.starts_with("\"'")) << line;
    guarded += line.starts_with("'") || line.starts_with("\"'");
    filled += line.insert(line.find(",,,,") + 1, "答案") + "\n";
  }
  EXPECT_EQ(guarded, formulas.size()) << filled;
  EXPECT_EQ(run({"import", "--bank", bank_, write("filled.csv", filled)}).exit_code, 0);
  serving_process server(bank_, scratch_);
  for (const std::string& question : formulas) {
    const auto response = request_once(
        server.port(), get_request("/tmbx/qutimu.php?w=" + percent_encode_all(question),
                                   "Accept: application/json\r\n"));
    ASSERT_TRUE(response);
    const auto body = nlohmann::json::parse(response->body);
    ASSERT_FALSE(body["matches"].empty()) << question;
    EXPECT_EQ(body["matches"][0]["question"], question);
  }
}

// However many questions students send, and however long, the bank keeps at most what serve's
// options allow: the least asked go first, and are counted.
TEST_F(misses, the_bank_keeps_no_more_than_its_bounds) {
  const auto seeded = fs::file_size(bank_);
  serving_process server(bank_, scratch_,
                         {"--admin-listen", "127.0.0.1:0", "--misses-max-rows", "400",
                          "--misses-max-mb", "1", "--rate-limit", "0"});
  ASSERT_NE(server.port(), 0) << server.log();
  ask(server, unknown_mars, 3);
  // Long questions (as long as a request line allows, every byte escaped) that differ in their
  // first characters.
  const std::string tail(2600, 'q');
  for (int i = 0; i < 1500; ++i) ask(server, "z" + std::to_string(i) + "x" + tail);
  const auto dropped = [&] {
    const auto page = request_once(server.admin_port(), get_request("/metrics"));
    return page ? samples_of(page->body)["chati_misses_dropped_from_bank_total"] : 0.0;
  };
  ASSERT_TRUE(wait_until([&] { return dropped() > 0; }, deadline)) << server.log();
  EXPECT_EQ(server.stop(), 0) << server.log();
  const finished_process listing = run({"misses", "--bank", bank_, "--top", "100000"});
  const auto rows = std::count(listing.out.begin(), listing.out.end(), '\n') - 1;
  EXPECT_LE(rows, 400);
  EXPECT_TRUE(listing.out.find(listed_line(unknown_mars, 3)) != std::string::npos)
      << "the most asked was dropped";
  EXPECT_LT(fs::file_size(bank_), seeded + (std::uintmax_t{2} << 20));
}

TEST_F(misses, list_options_are_checked_and_a_missing_bank_is_not_created) {
  struct refused_case {
    std::vector<std::string> args;
    int status;
  };
  const refused_case cases[] = {
      {{"misses", "--bank", bank_, "--format", "xml"}, 2},
      {{"misses", "--bank", bank_, "--top", "0"}, 2},
      {{"misses", "--bank", bank_, "--since", "-1"}, 2},
      {{"misses", "--bank", (scratch_ / "nowhere.sqlite").string()}, 1},
  };
  for (const refused_case& c : cases) {
    const finished_process done = run(c.args);
    EXPECT_EQ(done.exit_code, c.status) << c.args.back() << ": " << done.err;
  }
  EXPECT_FALSE(fs::exists(scratch_ / "nowhere.sqlite"));
}

TEST_F(misses, metrics_count_queries_by_outcome_on_the_admin_address_only) {
  serving_process server(bank_, scratch_, {"--admin-listen", "127.0.0.1:0"});
  ASSERT_NE(server.port(), 0) << server.log();
  ASSERT_NE(server.admin_port(), 0) << server.log();
  EXPECT_EQ(request_once(server.port(), get_request("/metrics"))->status, 404)
      << "metrics on the students' address";

  ask(server, "原来就有的题是什么");
  ask(server, unknown_mars, 3);  // kept from its second time, found in the cache the third
  // A request is counted once its answer is out, so another loop may answer /metrics first: what
  // a scraper sees a moment later is what counts.
  std::optional<raw_response> page;
  wait_until(
      [&] {
        page = request_once(server.admin_port(), get_request("/metrics"));
        return page && samples_of(page->body)
                               ["chati_http_requests_total{route=\"/tmbx/"
                                "qutimu.php\",status=\"200\"}"] == 4;
      },
      std::chrono::seconds(10));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  auto samples = samples_of(page->body);
  const std::map<std::string, double> expected = {
      {"chati_http_requests_total{route=\"/tmbx/qutimu.php\",status=\"200\"}", 4},
      {"chati_http_requests_total{route=\"/metrics\",status=\"404\"}", 1},
      {"chati_lookups_total{outcome=\"answered\"}", 1},
      {"chati_lookups_total{outcome=\"nothing_found\"}", 3},
      {"chati_cache_hits_total", 1},
      {"chati_cache_misses_total", 3},
      {"chati_http_request_duration_seconds_count{route=\"/tmbx/qutimu.php\"}", 4},
      {"chati_http_request_duration_seconds_bucket{route=\"/tmbx/qutimu.php\",le=\"+Inf\"}", 4},
      {"chati_bank_questions", 1},
      {"chati_bank_live", 1},
      {"chati_misses_recorded_total", 3},
  };
  for (const auto& [name, value] : expected)
    EXPECT_EQ(samples[name], value) << name << "\n" << page->body;
  // Every family is introduced by its help and type, once.
  for (const std::string family :
       {"chati_http_requests_total counter", "chati_http_request_duration_seconds histogram",
        "chati_open_connections gauge", "chati_misses_dropped_total counter"}) {
    EXPECT_NE(page->body.find("# TYPE " + family + "\n"), std::string::npos) << family;
  }
}

}  // namespace
}  // namespace chati::service::testing
