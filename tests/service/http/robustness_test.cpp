// Hostile and broken requests get a clear status (or a closed connection), and the server
// answers correctly afterwards.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "percent_encode.h"
#include "raw_http.h"
#include "running_server.h"

namespace chati::service::testing {
namespace {

// Drives a running_server with malformed, oversized and random requests, sent byte for byte over
// raw_connection. After each case it opens a fresh connection and checks that the server still
// answers correctly. The bad_requests table pairs each request with the status it expects, or 0 to
// accept any error status or a silent close. In unread_bodies, a second request follows a header
// whose body framing the service does not read, and that second request must never be answered.
// Every test ends with expect_still_answers, which is the shared proof that a case neither wedged
// nor stopped the server.
const std::string good_query =
    get_request("/tmbx/qutimu.php?w=%E4%B8%AD%E5%9B%BD%E7%9A%84%E9%A6%96%E9%83%BD");

// Uses a new connection, not the test's own, so the check still works after the server has closed
// the earlier one. The body check holds only while the served bank answers good_query with 北京.
void expect_still_answers(int port) {
  const auto response = request_once(port, good_query);
  ASSERT_TRUE(response) << "the server stopped answering";
  EXPECT_EQ(response->status, 200);
  EXPECT_NE(response->body.find("答案：北京"), std::string::npos);
}

struct bad_case {
  std::string name;
  std::string request;
  int status;  // 0: any status from 400 up, or the connection closed without one
  // gtest calls PrintTo to show a parameter in failure messages. Printing only the name keeps
  // requests of many kilobytes out of the output.
  friend void PrintTo(const bad_case& c, std::ostream* out) { *out << c.name; }
};

class bad_requests : public ::testing::TestWithParam<bad_case> {};

TEST_P(bad_requests, get_a_clear_status_and_leave_the_server_answering) {
  running_server server;
  raw_connection connection(server.port());
  ASSERT_TRUE(connection.send(GetParam().request));
  // receive gives nothing when the server closes before a complete response. That outcome is
  // accepted only in cases whose expected status is 0.
  const auto response = connection.receive();
  // With an expected status a response is required and must match. With 0, no response passes, and
  // any response that does arrive must be 400 or above.
  if (GetParam().status != 0) {
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, GetParam().status);
  } else if (response) {
    EXPECT_GE(response->status, 400);
  }
  // A server that announces Connection: close must really close. closed_by_server reads until end
  // of stream or its time-out, so a socket left open fails here, but only after that wait.
  if (response && response->header("connection") == "close") {
    EXPECT_TRUE(connection.closed_by_server()) << "told to close, the server must close too";
  }
  expect_still_answers(server.port());
}

std::string many_headers(int count) {
  std::string headers;
  for (int i = 0; i < count; ++i)
    headers += "X-Filler-" + std::to_string(i) + ": " + std::string(100, 'v') + "\r\n";
  return headers;
}

// The name generator turns each case name into the test name, so names must be unique and use only
// letters, digits and underscores. huge_body_on_post sends only 4096 of its declared 100000000
// bytes, so the 405 has to come before the body is read. HTTP/1.0 without Host is expected to
// pass, while HTTP/1.1 without Host is refused.
INSTANTIATE_TEST_SUITE_P(
    malformed, bad_requests,
    ::testing::Values(
        bad_case{"request_line_without_version", "GET /tmbx/qutimu.php?w=1\r\n\r\n", 400},
        bad_case{"request_line_without_target", "GET\r\n\r\n", 400},
        bad_case{"unknown_http_version", "GET /healthz HTTP/7.1\r\n\r\n", 400},
        bad_case{"binary_request_line",
                 std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15), 400},
        bad_case{"unknown_method", "SMUGGLE /tmbx/qutimu.php?w=1 HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        bad_case{"header_line_without_colon",
                 "GET /healthz HTTP/1.1\r\nHost: x\r\nthis is not a header\r\n\r\n", 400},
        bad_case{"one_huge_header",
                 "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(64 * 1024, 'a') +
                     "\r\n\r\n",
                 431},
        bad_case{"headers_just_under_their_limit",
                 "GET /healthz HTTP/1.1\r\nHost: x\r\n" + many_headers(250) + "\r\n", 200},
        bad_case{"headers_just_over_their_limit",
                 "GET /healthz HTTP/1.1\r\nHost: x\r\n" + many_headers(300) + "\r\n", 431},
        bad_case{"too_many_headers",
                 "GET /healthz HTTP/1.1\r\nHost: x\r\n" + many_headers(500) + "\r\n", 431},
        bad_case{"body_on_get",
                 "GET /tmbx/qutimu.php?w=1 HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
                 400},
        bad_case{"chunked_body_on_get",
                 "GET /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
                 "chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                 400},
        bad_case{"huge_body_on_post",
                 "POST /tmbx/qutimu.php HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n" +
                     std::string(4096, 'b'),
                 405},
        bad_case{"dot_dot_path", "GET /tmbx/../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        bad_case{"escaped_dot_dot_path",
                 "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        bad_case{"dot_dot_around_the_query_path",
                 "GET /x/../tmbx/qutimu.php?w=1 HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        bad_case{"absolute_target", "GET http://127.0.0.1/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n",
                 404},
        bad_case{"http_1_1_without_host", "GET /healthz HTTP/1.1\r\n\r\n", 400},
        bad_case{"http_1_1_with_two_hosts", "GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
                 400},
        bad_case{"http_1_0_without_host", "GET /healthz HTTP/1.0\r\n\r\n", 200},
        bad_case{"bare_newlines", "GET /healthz HTTP/1.1\nHost: x\n\n", 0},
        bad_case{"only_newlines", "\r\n\r\n\r\n\r\n", 0}),
    [](const ::testing::TestParamInfo<bad_case>& info) { return info.param.name; });

// Framings the service does not read a body for: whatever follows the header must never be
// answered as a request of its own (smuggling). The request is refused and the connection closed.
struct framing_case {
  std::string name;
  // Header lines, each ending in CRLF, placed between Host and the blank line that ends the health
  // request.
  std::string framing_headers;
  friend void PrintTo(const framing_case& c, std::ostream* out) { *out << c.name; }
};

class unread_bodies : public ::testing::TestWithParam<framing_case> {};

TEST_P(unread_bodies, are_never_read_as_a_request) {
  running_server server;
  raw_connection connection(server.port());
  const std::string smuggled = "GET /tmbx/qutimu.php?w=smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  // The 53 in the Content-Length cases is exactly the smuggled request's length: 42 bytes of
  // request line, 9 of Host line and 2 of blank line.
  ASSERT_TRUE(connection.send("GET /healthz HTTP/1.1\r\nHost: x\r\n" + GetParam().framing_headers +
                              "\r\n" + smuggled));
  const auto response = connection.receive();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 400);
  EXPECT_EQ(response->header("connection"), "close");
  // If the trailing bytes had been parsed as a request of their own, a response for w=smuggled
  // would arrive here.
  EXPECT_FALSE(connection.receive()) << "the smuggled request was answered";
  EXPECT_TRUE(connection.closed_by_server());
  expect_still_answers(server.port());
}

// Covers codings the service does not read, a list ending in a coding other than chunked, an empty
// coding, and Transfer-Encoding with Content-Length in both orders.
INSTANTIATE_TEST_SUITE_P(
    framings, unread_bodies,
    ::testing::Values(framing_case{"content_length", "Content-Length: 53\r\n"},
                      framing_case{"gzip", "Transfer-Encoding: gzip\r\n"},
                      framing_case{"chunked_then_identity",
                                   "Transfer-Encoding: chunked, identity\r\n"},
                      framing_case{"xchunked", "Transfer-Encoding: xchunked\r\n"},
                      framing_case{"empty_coding", "Transfer-Encoding: \r\n"},
                      framing_case{"gzip_with_content_length",
                                   "Transfer-Encoding: gzip\r\nContent-Length: 53\r\n"},
                      framing_case{"content_length_with_gzip",
                                   "Content-Length: 53\r\nTransfer-Encoding: gzip\r\n"}),
    [](const ::testing::TestParamInfo<framing_case>& info) { return info.param.name; });

TEST(random_bytes, in_the_request_and_in_w_never_break_the_server) {
  running_server server;
  // A fixed seed gives the same 60 rounds of bytes on every run, so a failure can be reproduced.
  std::mt19937 random(20261211);
  std::uniform_int_distribution<int> byte(0, 255);
  // Both bounds are inclusive, so a round can send no noise at all, giving a bare blank line or an
  // empty w.
  std::uniform_int_distribution<int> length(0, 300);
  for (int round = 0; round < 60; ++round) {
    std::string noise;
    for (int i = length(random); i > 0; --i) noise.push_back(static_cast<char>(byte(random)));
    std::string request;
    // Rounds cycle through three forms: noise as the whole request, noise percent-encoded in w,
    // and noise as raw bytes in w.
    switch (round % 3) {
      case 0: request = noise + "\r\n\r\n"; break;  // noise as the whole request
      case 1:
        request =
            "GET /tmbx/qutimu.php?w=" + percent_encode_all(noise) + " HTTP/1.1\r\nHost: x\r\n\r\n";
        break;
      default: {
        std::string raw;  // noise as raw bytes of w, except what ends a request line
        // Space, CR and LF become 'x' so the noise cannot end the target or the request line
        // early. Every other byte, including NUL and high bytes, is sent unchanged.
        for (const char c : noise) raw.push_back(c == ' ' || c == '\r' || c == '\n' ? 'x' : c);
        request = "GET /tmbx/qutimu.php?w=" + raw + " HTTP/1.1\r\nHost: x\r\n\r\n";
      }
    }
    raw_connection connection(server.port());
    ASSERT_TRUE(connection.send(request)) << round;
    const auto response = connection.receive();
    // Pure noise may get any answer or none. The other two forms keep a well-formed request line,
    // so they must be answered, and only with 200 or 400.
    if (round % 3 != 0) {
      ASSERT_TRUE(response) << round;
      EXPECT_TRUE(response->status == 200 || response->status == 400)
          << round << ": " << response->status;
    }
  }
  expect_still_answers(server.port());
}

// The test expects w=!boom to make the fake index fail. The server must turn that failure into a
// 500 HTML page and keep serving.
TEST(index_failure, gets_500_and_the_server_goes_on) {
  running_server server;
  const auto response = request_once(server.port(), get_request("/tmbx/qutimu.php?w=!boom"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_NE(response->body.find("<title>"), std::string::npos);
  expect_still_answers(server.port());
}

}  // namespace
}  // namespace chati::service::testing
