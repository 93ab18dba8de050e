// The admin address as clients meet it, over real HTTP to a real server process: the request
// bodies it reads (told up front, small before sign-in, with `Expect: 100-continue` honoured) and
// a budget of connections of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "raw_http.h"
#include "serving_process.h"
#include "temp_dir.h"

namespace chati::service::testing {
namespace {

namespace fs = std::filesystem;

class admin_address : public ::testing::Test {
 protected:
  admin_address() {
    std::ofstream(scratch_ / "seed.csv") << "question,answer\n原来就有的题是什么,原来的答案\n";
    EXPECT_EQ(
        run_server_command({"import", "--bank", bank_, (scratch_ / "seed.csv").string()}, scratch_)
            .exit_code,
        0);
  }

  serving_process serve(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--admin-listen", "127.0.0.1:0"});
    return serving_process(bank_, scratch_, extra);
  }

  temp_dir scratch_dir_;
  const fs::path scratch_ = scratch_dir_.path();
  const std::string bank_ = (scratch_ / "bank.sqlite").string();
};

// A form POST's header, with the header lines given (each ending in "\r\n").
std::string form_header(std::string_view target, std::string_view headers) {
  return "POST " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
         std::string(headers) + "\r\n";
}

TEST_F(admin_address, a_form_whose_length_is_not_told_is_refused_rather_than_answered_empty) {
  const serving_process server = serve();
  ASSERT_NE(server.admin_port(), 0) << server.log();
  struct sent {
    const char* what;
    std::string request;
    int status;
  };
  const std::vector<sent> cases = {
      {"chunked",
       form_header("/login", "Transfer-Encoding: chunked\r\n") + "5\r\nname=\r\n0\r\n\r\n", 411},
      {"no length", form_header("/login", "Connection: close\r\n"), 411},
      {"empty", form_header("/login", "Content-Length: 0\r\n"), 400},
      {"chunked, signed in or not",
       form_header("/bank/add", "Transfer-Encoding: chunked\r\n") + "3\r\na=b\r\n0\r\n\r\n", 411},
  };
  for (const sent& each : cases) {
    const auto answer = request_once(server.admin_port(), each.request);
    ASSERT_TRUE(answer) << each.what << "\n" << server.log();
    EXPECT_EQ(answer->status, each.status) << each.what << ": " << answer->body;
  }
}

TEST_F(admin_address,
       a_body_larger_than_a_small_form_is_refused_before_sign_in_without_reading_it) {
  const serving_process server = serve();
  ASSERT_NE(server.admin_port(), 0) << server.log();
  for (const char* target : {"/login", "/import/preview", "/bank/add"}) {
    // Only the header is sent: the answer must not wait for 32 MiB that never come.
    raw_connection connection(server.admin_port());
    ASSERT_TRUE(connection.send(form_header(target, "Content-Length: 33554432\r\n")));
    const auto answer = connection.receive();
    ASSERT_TRUE(answer) << target << ": no answer without the body\n" << server.log();
    EXPECT_EQ(answer->status, 413) << target;
    EXPECT_EQ(answer->header("connection"), "close") << target;
  }
  // A form that fits is read and answered (refused for want of the sign-in form's token).
  const std::string fits = "name=x&password=" + std::string(3000, 'p');
  const auto answer = request_once(
      server.admin_port(),
      form_header("/login", "Content-Length: " + std::to_string(fits.size()) + "\r\n") + fits);
  ASSERT_TRUE(answer) << server.log();
  EXPECT_EQ(answer->status, 403);
}

TEST_F(admin_address, a_client_that_expects_100_continue_is_told_to_send_its_body) {
  const serving_process server = serve();
  ASSERT_NE(server.admin_port(), 0) << server.log();
  const std::string body = "name=x&password=y";
  raw_connection connection(server.admin_port());
  ASSERT_TRUE(connection.send(form_header("/login", "Expect: 100-continue\r\nContent-Length: " +
                                                        std::to_string(body.size()) + "\r\n")));
  const auto interim = connection.receive();
  ASSERT_TRUE(interim) << "no 100 Continue: the client would wait for it\n" << server.log();
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(connection.send(body));
  const auto answer = connection.receive();
  ASSERT_TRUE(answer) << server.log();
  EXPECT_EQ(answer->status, 403) << answer->body;

  // A body refused from its header gets the refusal, no 100.
  const auto refused =
      request_once(server.admin_port(),
                   form_header("/login", "Expect: 100-continue\r\nContent-Length: 33554432\r\n"));
  ASSERT_TRUE(refused) << server.log();
  EXPECT_EQ(refused->status, 413);
}

TEST_F(admin_address, has_a_budget_of_connections_the_students_cannot_use_up) {
  const serving_process server = serve({"--max-connections", "3"});
  ASSERT_NE(server.admin_port(), 0) << server.log();
  // Three students' keep-alive connections, each answered once, stay open and idle.
  std::vector<std::unique_ptr<raw_connection>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<raw_connection>(server.port()));
    ASSERT_TRUE(idle.back()->send(get_request("/healthz")));
    const auto answer = idle.back()->receive();
    ASSERT_TRUE(answer) << server.log();
    ASSERT_EQ(answer->status, 200);
  }
  const auto full = request_once(server.port(), get_request("/healthz"));
  ASSERT_TRUE(full);
  ASSERT_EQ(full->status, 503) << "the students' address is not full";

  for (const char* target : {"/metrics", "/login"}) {
    const auto answer = request_once(server.admin_port(), get_request(target));
    ASSERT_TRUE(answer) << target << "\n" << server.log();
    EXPECT_EQ(answer->status, 200) << target;
  }
}

}  // namespace
}  // namespace chati::service::testing
