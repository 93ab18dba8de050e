// Which requests get which status, HEAD, the health check and the access log.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <string>

#include "raw_http.h"
#include "running_server.h"

namespace chati::service::testing {
namespace {

// Checks how the lookup server answers over real loopback requests: routing by method and target,
// HEAD matching GET, /healthz and /readyz, keep-alive reuse, and the access-log format. Each test
// starts its own running_server over sample_questions and sends hand-built HTTP/1.1 text through
// request_once or raw_connection, then inspects the parsed raw_response. The access-log tests read
// lines captured in memory through running_server.log_lines. That call waits for the lines because
// each one is written only after its response.
struct status_case {
  std::string name;
  std::string request;
  int status;
  friend void PrintTo(const status_case& c, std::ostream* out) { *out << c.name; }
};

class statuses : public ::testing::TestWithParam<status_case> {};

// Every status, errors included, must arrive as an HTML page with this content type and the
// compatibility header, so error pages are held to the same checks as answers.
TEST_P(statuses, request_gets_a_clear_status_and_a_page) {
  running_server server;
  const auto response = request_once(server.port(), GetParam().request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, GetParam().status);
  EXPECT_EQ(response->header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(response->body.find("<title>"), std::string::npos);
  // Windows' web browser control is asked for its newest document mode, in the header and first
  // in the page's head.
  EXPECT_EQ(response->header("x-ua-compatible"), "IE=edge");
  // The whole string starting at <head> pins the meta tag as the very first element of the head.
  EXPECT_NE(response->body.find("<head><meta http-equiv=\"X-UA-Compatible\" content=\"IE=edge\">"),
            std::string::npos)
      << response->body;
  // A 405 must list the allowed methods, and GET and HEAD are the only ones these cases expect.
  if (GetParam().status == 405) {
    EXPECT_EQ(response->header("allow"), "GET, HEAD");
  }
}

const std::string query_target = "/tmbx/qutimu.php?w=%E4%B8%AD%E5%9B%BD";

// Always builds HTTP/1.1 with a Host header. Extra lines must each end in CRLF, and any body is
// appended by the caller after the blank line, as the POST cases do.
std::string request(const std::string& method, const std::string& target,
                    const std::string& extra = {}) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// The prefix "/tmbx/qutimu.php?w=" is 19 bytes, so the just-under target is 8019 bytes and the
// over target 8211. The limit therefore lies between them. A missing w gives 400, but an empty w
// gives 200. POST to the query path gives 405, but to an unknown path 404. BREW is unknown (400),
// while TRACE is known and refused (405).
INSTANTIATE_TEST_SUITE_P(
    routes, statuses,
    ::testing::Values(
        status_case{"query", request("GET", query_target), 200},
        status_case{"empty_question", request("GET", "/tmbx/qutimu.php?w="), 200},
        status_case{"no_match", request("GET", "/tmbx/qutimu.php?w=zzzzqqqq"), 200},
        status_case{"no_question", request("GET", "/tmbx/qutimu.php"), 400},
        status_case{"other_path", request("GET", "/tmbx/other.php?w=1"), 404},
        status_case{"root", request("GET", "/"), 404},
        status_case{"path_prefix", request("GET", "/tmbx/qutimu.php/extra?w=1"), 404},
        status_case{"post", request("POST", query_target, "Content-Length: 3\r\n") + "w=1", 405},
        status_case{"put", request("PUT", query_target, "Content-Length: 0\r\n"), 405},
        status_case{"delete", request("DELETE", query_target), 405},
        status_case{"options", request("OPTIONS", query_target), 405},
        status_case{"patch", request("PATCH", "/healthz"), 405},
        status_case{"post_elsewhere", request("POST", "/upload", "Content-Length: 2\r\n") + "hi",
                    404},
        status_case{"target_just_under_8_kib",
                    request("GET", "/tmbx/qutimu.php?w=" + std::string(8000, 'x')), 200},
        status_case{"target_over_8_kib",
                    request("GET", "/tmbx/qutimu.php?w=" + std::string(8192, 'x')), 414},
        status_case{"target_far_over_8_kib",
                    request("GET", "/tmbx/qutimu.php?w=" + std::string(100000, 'x')), 414},
        status_case{"unknown_method", request("BREW", query_target), 400},
        status_case{"trace", request("TRACE", query_target), 405},
        // An absolute-form target, as sent to a proxy, is answered like its path.
        status_case{"absolute_form", request("GET", "http://127.0.0.1:8765" + query_target), 200},
        status_case{"absolute_form_upper_case_scheme",
                    request("GET", "HTTPS://example.test" + query_target), 200},
        status_case{"absolute_form_without_path", request("GET", "http://127.0.0.1?w=1"), 404},
        status_case{"absolute_form_elsewhere",
                    request("GET", "http://127.0.0.1/tmbx/other.php?w=1"), 404}),
    [](const ::testing::TestParamInfo<status_case>& info) { return info.param.name; });

// The GET is made first so that HEAD's Content-Length can be compared with the size of a real
// body.
TEST(head, answers_the_headers_of_get_without_a_body) {
  running_server server;
  const auto got = request_once(server.port(), request("GET", query_target));
  raw_connection connection(server.port());
  ASSERT_TRUE(connection.send(request("HEAD", query_target)));
  // Passing true makes receive stop after the headers instead of reading Content-Length bytes of
  // body.
  const auto head = connection.receive(true);
  ASSERT_TRUE(got && head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->header("content-type"), got->header("content-type"));
  EXPECT_EQ(head->header("content-length"), std::to_string(got->body.size()));
  // Nothing follows the headers: the same connection answers the next request at once.
  ASSERT_TRUE(connection.send(request("GET", "/healthz")));
  const auto next = connection.receive();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

TEST(health, reports_the_bank_size_and_state) {
  running_server server;
  const auto response = request_once(server.port(), request("GET", "/healthz"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  // The question count follows sample_questions, so adding a sample changes the expected value
  // without editing this test.
  EXPECT_EQ(nlohmann::json::parse(response->body),
            (nlohmann::json{{"status", "ok"},
                            {"questions", sample_questions().size()},
                            {"bank", "live"},
                            {"position", 0},
                            {"index", "read whole"}}));
  // A server with its bank read is ready (one still waiting for it is checked in the cluster test).
  const auto ready = request_once(server.port(), request("GET", "/readyz"));
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 200);
  EXPECT_EQ(nlohmann::json::parse(ready->body), (nlohmann::json{{"ready", true}}));
}

// Alternating 404 and 200 on one connection shows that an error response does not close a
// keep-alive connection.
TEST(keep_alive, serves_many_requests_on_one_connection) {
  running_server server;
  raw_connection connection(server.port());
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(connection.send(request("GET", i % 2 ? query_target : "/nowhere")));
    const auto response = connection.receive();
    ASSERT_TRUE(response) << i;
    EXPECT_EQ(response->status, i % 2 ? 200 : 404);
  }
}

TEST(access_log, writes_one_line_per_request_with_time_status_and_latency) {
  running_server server;
  // Each of the five requests is meant to produce a different status: 200, 404, 405, 414 for the
  // 9000-byte target, and 400 for the nonsense line.
  const std::string requests[] = {request("GET", query_target), request("GET", "/missing"),
                                  request("POST", query_target, "Content-Length: 0\r\n"),
                                  request("GET", "/tmbx/qutimu.php?w=" + std::string(9000, 'x')),
                                  "NONSENSE\r\n\r\n"};
  for (const std::string& each : requests) ASSERT_TRUE(request_once(server.port(), each));
  // Waits up to 20 seconds for five lines. If fewer arrive, the size assertion below reports it.
  const auto lines = server.log_lines(5);
  ASSERT_EQ(lines.size(), 5u);
  const std::regex line_format(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \S+ \S+ \S+ (\d{3}) \d+\.\d{3}ms \d+B\n)");
  std::multiset<std::string> statuses;
  for (const std::string& line : lines) {
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(line, parts, line_format)) << line;
    statuses.insert(parts[1]);
    EXPECT_LT(line.size(), 400u) << "long targets are cut short";
  }
  // A multiset compares the statuses without depending on the order of the lines.
  EXPECT_EQ(statuses, (std::multiset<std::string>{"200", "404", "405", "414", "400"}));
}

TEST(access_log, cannot_be_forged_with_control_bytes) {
  // Control bytes are not allowed in a request target (400), but the line is logged as sent.
  running_server server;
  // The target carries an escape byte and two high bytes, all unescaped.
  ASSERT_TRUE(request_once(server.port(), request("GET", "/tmbx/qutimu.php?w=a\x1b[31m\xD6\xD0")));
  const auto lines = server.log_lines(1);
  ASSERT_EQ(lines.size(), 1u);
  // The log must show those bytes percent-escaped as %1B, %D6 and %D0, so raw control sequences
  // never reach the log.
  EXPECT_NE(lines[0].find(" GET /tmbx/qutimu.php?w=a%1B[31m%D6%D0 400"), std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace chati::service::testing
