// `chati-server` as a user runs it: help, bad flags, bank and port errors, and a real serve.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>

#include "child_process.h"
#include "raw_http.h"
#include "temp_dir.h"

namespace chati::service::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// Runs the built chati-server binary as a child process, the way a user would, and checks its exit
// codes, messages and served answers. The serve_command fixture gives each test a fresh scratch
// directory and points XDG_DATA_HOME into it, so a default bank is created there and nowhere else.
// Banks are built by running the binary's own import command on a small CSV. Serving tests start
// on port 0, read the real port from the announced listening line, make requests through raw_http,
// and then stop the server with a signal, expecting exit code 0.
const std::string server_binary = CHATI_SERVER_PATH;

class serve_command : public ::testing::Test {
 protected:
  finished_process run(std::vector<std::string> args) {
    args.insert(args.begin(), server_binary);
    // Prepends the binary path, runs in the scratch directory with the isolated data home, and
    // allows 60 seconds.
    return run_to_end(args, scratch_, isolated_home(), std::chrono::seconds(60));
  }

  // The default bank lives under XDG_DATA_HOME: point it into the scratch folder.
  std::vector<std::string> isolated_home() const {
    return {"XDG_DATA_HOME=" + (scratch_ / "data").string()};
  }

  fs::path bank_with(const std::string& csv) {
    const fs::path file = scratch_ / "questions.csv";
    std::ofstream(file) << csv;
    const fs::path bank = scratch_ / "bank.sqlite";
    const finished_process imported = run({"import", "--bank", bank.string(), file.string()});
    // EXPECT, not ASSERT, because gtest's ASSERT cannot be used in a function that returns a
    // value. A failed import is reported, and the test goes on with a bank that may not exist.
    EXPECT_EQ(imported.exit_code, 0) << imported.err;
    return bank;
  }

  temp_dir scratch_dir_;
  // Initialised from scratch_dir_, which works only because scratch_dir_ is declared first and so
  // is constructed first.
  const fs::path scratch_ = scratch_dir_.path();
};

// Reads the "listening on http://HOST:PORT/" line of a starting server.
int announced_port(child_process& server) {
  const auto line = server.read_line(std::chrono::seconds(60));
  // Returns 0 when no line arrives within 60 seconds or when the first line does not match.
  // Callers treat 0 as a failed start.
  if (!line) return 0;
  std::smatch parts;
  // regex_match must match the whole line, and the host is fixed to 127.0.0.1.
  if (!std::regex_match(*line, parts, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)/)")))
    return 0;
  return std::stoi(parts[1]);
}

TEST_F(serve_command, help_describes_the_program_and_each_command) {
  const finished_process program = run({"--help"});
  EXPECT_EQ(program.exit_code, 0);
  EXPECT_NE(program.out.find("serve"), std::string::npos);
  EXPECT_NE(program.out.find("import"), std::string::npos);
  const finished_process serve = run({"serve", "--help"});
  EXPECT_EQ(serve.exit_code, 0);
  EXPECT_NE(serve.out.find("--bank PATH"), std::string::npos);
  EXPECT_NE(serve.out.find("--listen HOST:PORT"), std::string::npos);
  EXPECT_NE(serve.out.find("127.0.0.1:8765"), std::string::npos);
}

TEST_F(serve_command, bad_usage_exits_2_with_a_message) {
  // Each case must exit 2: no arguments, an unknown command, an unknown flag, a stray argument, a
  // flag missing its value, a host without a port, a port outside 0 to 65535, and an unbracketed
  // IPv6 address.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"serve", "--bogus"},
      {"serve", "stray"},
      {"serve", "--bank"},
      {"serve", "--listen"},
      {"serve", "--listen", "localhost"},
      {"serve", "--listen", "127.0.0.1:65536"},
      {"serve", "--listen", "127.0.0.1:-1"},
      {"serve", "--listen", "::1:80"},
  };
  for (const auto& args : cases) {
    const finished_process result = run(args);
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    EXPECT_EQ(result.exit_code, 2) << shown;
    EXPECT_FALSE(result.err.empty()) << shown;
  }
}

TEST_F(serve_command, missing_or_broken_bank_exits_1_with_a_message) {
  const fs::path missing = scratch_ / "nowhere" / "bank.sqlite";
  const finished_process absent =
      run({"serve", "--bank", missing.string(), "--listen", "127.0.0.1:0"});
  EXPECT_EQ(absent.exit_code, 1);
  // The message must name the missing path so the user can see which file was looked for.
  EXPECT_NE(absent.err.find(missing.string()), std::string::npos) << absent.err;

  const fs::path garbage = scratch_ / "garbage.sqlite";
  std::ofstream(garbage) << "this is not a question bank, not even SQLite\n";
  const finished_process broken =
      run({"serve", "--bank", garbage.string(), "--listen", "127.0.0.1:0"});
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_FALSE(broken.err.empty());
}

TEST_F(serve_command, busy_port_exits_1_with_a_message) {
  const fs::path bank = bank_with("question,answer\n中国的首都是哪里？,北京\n");
  // Binding a loopback socket to port 0 and listening on it takes a free port. getsockname then
  // reads back which port it is, so the server is handed a port that is certainly in use.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string port = std::to_string(ntohs(address.sin_port));

  const finished_process result =
      run({"serve", "--bank", bank.string(), "--listen", "127.0.0.1:" + port});
  ::close(holder);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("already in use"), std::string::npos) << result.err;
}

TEST_F(serve_command, a_port_another_server_serves_on_all_its_loops_is_refused) {
  const fs::path bank = bank_with("question,answer\n中国的首都是哪里？,北京\n");
  child_process first({server_binary, "serve", "--bank", bank.string(), "--listen", "127.0.0.1:0",
                       "--threads", "4"},
                      isolated_home(), scratch_ / "first.err");
  const int port = announced_port(first);
  ASSERT_NE(port, 0) << read_file(scratch_ / "first.err");

  // Same port and thread count as the first server. The refusal has to hold even when it asks for
  // as many loops as the running one.
  const finished_process second = run({"serve", "--bank", bank.string(), "--listen",
                                       "127.0.0.1:" + std::to_string(port), "--threads", "4"});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_NE(second.err.find("already in use"), std::string::npos) << second.err;
  // New connections land on each of the first server's loops, and every one is answered.
  for (int i = 0; i < 16; ++i) {
    const auto health = request_once(port, get_request("/healthz"));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
  }
  // The first server must still shut down cleanly after refusing nothing and serving all 16
  // requests.
  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(std::chrono::seconds(60)), 0);
}

TEST_F(serve_command, serves_a_bank_until_sigterm) {
  // The quoted options field contains a newline, so the import must handle a multi-line CSV field.
  const fs::path bank = bank_with(
      "question,answer,options,type\n中国的首都是哪里？,北京,\"A. 北京\nB. 上海\",单选题\n");
  child_process server({server_binary, "serve", "--bank", bank.string(), "--listen", "127.0.0.1:0"},
                       isolated_home(), scratch_ / "serve.err");
  const int port = announced_port(server);
  ASSERT_NE(port, 0) << read_file(scratch_ / "serve.err");

  const auto response = request_once(
      port,
      get_request(
          "/tmbx/"
          "qutimu.php?w=%E4%B8%AD%E5%9B%BD%E7%9A%84%E9%A6%96%E9%83%BD%E6%98%AF%E5%93%AA%E9%87%8C"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_NE(response->body.find("答案：北京"), std::string::npos);
  // The same question sent with w's high bytes left raw instead of percent-encoded must produce
  // the same answer.
  const auto raw_gbk = request_once(
      port,
      get_request(
          "/tmbx/qutimu.php?w=\xD6\xD0\xB9\xFA\xB5\xC4\xCA\xD7\xB6\xBC\xCA\xC7\xC4\xC4\xC0\xEF"));
  ASSERT_TRUE(raw_gbk);
  EXPECT_NE(raw_gbk->body.find("答案：北京"), std::string::npos);

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(std::chrono::seconds(60)), 0);
  // The access log goes to the child's stderr file, which is read only after exit so that it is
  // complete.
  const std::string log = read_file(scratch_ / "serve.err");
  EXPECT_NE(log.find(" 127.0.0.1 GET /tmbx/qutimu.php?w="), std::string::npos) << log;
  EXPECT_NE(log.find(" 200 "), std::string::npos) << log;
}

// What questions need from files is read before the server says it is ready, not by the first
// questions: after a start from a cold page cache, one that waits for the disk holds up every
// question behind it on its loop.
TEST_F(serve_command, loads_the_gb18030_converter_before_it_is_ready) {
  const fs::path bank =
      bank_with("question,answer,options,type\n中国的首都是哪里？,北京,,填空题\n");
  child_process server({server_binary, "serve", "--bank", bank.string(), "--listen", "127.0.0.1:0"},
                       isolated_home(), scratch_ / "serve.err");
  const int port = announced_port(server);
  ASSERT_NE(port, 0) << read_file(scratch_ / "serve.err");
  // Not asked anything yet.
  const std::string maps = read_file("/proc/" + std::to_string(server.pid()) + "/maps");
  EXPECT_NE(maps.find("/GB18030.so"), std::string::npos) << maps;
  // "中國的首都是哪裡" in GBK: its traditional characters folded, as the bank's.
  const auto answered = request_once(
      port, get_request("/tmbx/qutimu.php?w=\xD6\xD0\x87\xf8\xB5\xC4\xCA\xD7\xB6\xBC\xCA\xC7"
                        "\xC4\xC4\xD1\x65"));
  ASSERT_TRUE(answered);
  EXPECT_NE(answered->body.find("答案：北京"), std::string::npos) << answered->body;
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(std::chrono::seconds(60)), 0);
}

TEST_F(serve_command, without_a_bank_serves_the_sample_bank_it_creates) {
  child_process server({server_binary, "serve", "--listen", "127.0.0.1:0"}, isolated_home(),
                       scratch_ / "serve.err");
  const int port = announced_port(server);
  ASSERT_NE(port, 0) << read_file(scratch_ / "serve.err");
  // With no --bank, the default bank must be created at XDG_DATA_HOME/chati/bank.sqlite.
  EXPECT_TRUE(fs::exists(scratch_ / "data" / "chati" / "bank.sqlite"));
  const auto health = request_once(port, get_request("/healthz"));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // Relies on compact JSON with no space after the colon. Absence of "questions":0 shows the
  // created bank is not empty.
  EXPECT_EQ(health->body.find("\"questions\":0"), std::string::npos) << health->body;
  // SIGINT must end the server with exit code 0, just as SIGTERM does.
  server.signal(SIGINT);
  EXPECT_EQ(server.wait(std::chrono::seconds(60)), 0);
}

}  // namespace
}  // namespace chati::service::testing
