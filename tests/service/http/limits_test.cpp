// The limits that keep slow, idle and too many clients from holding the service: each answered
// clearly while other clients are served as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "raw_http.h"
#include "running_server.h"

namespace chati::service::testing {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Percent-encoded UTF-8 query for the capital of China; `answers` checks its body for "答案：北京", so
// a 200 from some other page does not count.
const std::string good_query =
    get_request("/tmbx/qutimu.php?w=%E4%B8%AD%E5%9B%BD%E7%9A%84%E9%A6%96%E9%83%BD");

// Opens a new connection for each call, so it also shows that the server is still accepting and
// serving other clients.
bool answers(int port) {
  const auto response = request_once(port, good_query);
  return response && response->status == 200 &&
         response->body.find("答案：北京") != std::string::npos;
}

TEST(header_deadline, a_trickled_request_gets_408_and_is_closed_while_others_are_served) {
  server_settings settings;
  settings.read_timeout = 600ms;
  running_server server(sample_questions(), settings);
  raw_connection slow(server.port());
  const std::string request = get_request("/healthz");
  const auto first_byte = steady::now();
  bool answered_meanwhile = false;
  // Each byte is sent alone, with up to 100 ms of waiting after it, so the request is still
  // incomplete when the 600 ms read deadline passes.
  for (std::size_t sent = 0; sent < request.size(); ++sent) {
    ASSERT_TRUE(slow.send(request.substr(sent, 1)));
    answered_meanwhile = answered_meanwhile || answers(server.port());
    // Something to read means the server has answered (the 408), so the loop stops rather than
    // keep writing to a connection that is being closed.
    if (slow.readable_within(100ms)) break;
  }
  const auto response = slow.receive();
  const auto waited = steady::now() - first_byte;
  ASSERT_TRUE(response) << "the trickling client got no answer";
  EXPECT_EQ(response->status, 408);
  EXPECT_EQ(response->header("connection"), "close");
  EXPECT_TRUE(slow.closed_by_server());
  // Measured from the first byte sent, so a shorter wait would mean the server cut the client off
  // before its deadline.
  EXPECT_GE(waited, settings.read_timeout) << "closed before its deadline";
  EXPECT_TRUE(answered_meanwhile);
}

TEST(header_deadline, counts_from_the_first_byte_not_from_an_idle_wait) {
  server_settings settings;
  settings.read_timeout = 300ms;
  // Far above the 900 ms idle wait below, so the keep-alive timeout cannot be what closes the
  // connection during that wait.
  settings.keep_alive_timeout = 20s;
  running_server server(sample_questions(), settings);
  raw_connection connection(server.port());
  ASSERT_TRUE(connection.send(get_request("/healthz")));
  ASSERT_TRUE(connection.receive());
  // Idle for longer than the header deadline: still open, and the next request is answered.
  EXPECT_FALSE(connection.readable_within(3 * settings.read_timeout));
  ASSERT_TRUE(connection.send(get_request("/healthz")));
  const auto response = connection.receive();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST(connection_cap, new_connections_past_it_get_503_while_open_ones_keep_working) {
  server_settings settings;
  settings.max_connections = 2;
  running_server server(sample_questions(), settings);
  // Held by a pointer so the test can close it partway through with `reset`.
  auto first = std::make_unique<raw_connection>(server.port());
  raw_connection second(server.port());
  // Both connections are answered before the third one connects, so the server has counted them as
  // open against the cap of 2.
  for (raw_connection* open : {first.get(), &second}) {
    ASSERT_TRUE(open->send(get_request("/healthz")));
    ASSERT_TRUE(open->receive());
  }

  raw_connection refused(server.port());
  const auto busy = refused.receive();
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->header("connection"), "close");
  EXPECT_NE(busy->body.find("<title>"), std::string::npos);
  EXPECT_TRUE(refused.closed_by_server());

  ASSERT_TRUE(second.send(good_query));
  const auto served = second.receive();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);

  // Once a client leaves, its place is free again (the server notices the close shortly).
  first.reset();
  // Closing is noticed asynchronously, so a new connection may still get 503 for a while; the loop
  // retries for up to 10 s.
  bool admitted = false;
  for (const auto until = steady::now() + 10s; !admitted && steady::now() < until;)
    admitted = answers(server.port());
  EXPECT_TRUE(admitted);
}

}  // namespace
}  // namespace chati::service::testing
