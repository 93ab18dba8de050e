// The console's passwords hashed in a process of the server's own, as operators meet it over real
// HTTP to a real server process: a child of the server at the lowest CPU priority holding no
// descriptor of the server's, signing operators in; killed, it is replaced and no sign-in is
// lost; it ends with the server. Whether a sign-in was hashed by it or, on a machine too busy to
// give it a core in time, by the server itself, is not asserted: both sign the operator in.
#include <sched.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "console_session.h"
#include "http/password.h"
#include "serving_process.h"
#include "store/operator_store.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace chati::service::testing {
namespace {

namespace fs = std::filesystem;

const std::string password = "one long password for the console";
constexpr auto deadline = std::chrono::seconds(60);

// What /proc/PID/stat tells of a process: its state letter, parent, scheduling policy and nice
// value; nothing once it is gone.
struct process_stat {
  char state = '?';
  int parent = 0;
  int nice = 0;
  int policy = 0;
};

std::optional<process_stat> stat_of(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  // After the name in parentheses (which may hold anything): field 3 on.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::vector<std::string> fields{"", ""};
  for (std::string field; rest >> field;) fields.push_back(field);
  if (fields.size() < 41) return std::nullopt;
  return process_stat{fields[2][0], std::stoi(fields[3]), std::stoi(fields[18]),
                      std::stoi(fields[40])};
}

bool alive(int pid) {
  const auto stat = stat_of(pid);
  return stat && stat->state != 'Z' && stat->state != 'X';
}

// The server's living hashing processes: its children running `chati-server hash-passwords`.
std::vector<int> hashers_of(int server) {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    const auto stat = stat_of(pid);
    if (!stat || stat->parent != server || !alive(pid)) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    const std::string command((std::istreambuf_iterator<char>(cmdline)), {});
    if (command.find(std::string("hash-passwords") + '\0') != std::string::npos) out.push_back(pid);
  }
  return out;
}

// The one hashing process of the server, waited for; 0 when there is not exactly one.
int hasher_of(int server) {
  std::vector<int> found;
  wait_until([&] { return (found = hashers_of(server)).size() == 1; }, deadline);
  return found.size() == 1 ? found.front() : 0;
}

class password_hashing_process : public ::testing::Test {
 protected:
  password_hashing_process() {
    std::ofstream(scratch_ / "seed.csv") << "question,answer\n原来就有的题是什么,原来的答案\n";
    EXPECT_EQ(
        run_server_command({"import", "--bank", bank_, (scratch_ / "seed.csv").string()}, scratch_)
            .exit_code,
        0);
    open_operator_store(bank_)->add({"teacher", hash_password(password), 0});
  }

  serving_process serve() {
    return serving_process(bank_, scratch_, {"--admin-listen", "127.0.0.1:0"});
  }

  // Whether the operator gets in with the password, and is refused with another.
  static void expect_sign_in_works(const serving_process& server) {
    EXPECT_TRUE(console_session(server.admin_port(), "teacher", password).signed_in())
        << server.log();
    EXPECT_FALSE(console_session(server.admin_port(), "teacher", password + "!").signed_in());
  }

  temp_dir scratch_dir_;
  const fs::path scratch_ = scratch_dir_.path();
  const std::string bank_ = (scratch_ / "bank.sqlite").string();
};

TEST_F(password_hashing_process,
       is_a_child_of_the_server_at_the_lowest_priority_holding_nothing_else) {
  const serving_process server = serve();
  ASSERT_NE(server.admin_port(), 0) << server.log();
  const int hasher = hasher_of(server.pid());
  ASSERT_NE(hasher, 0) << server.log();
  // Once it has started (its program loaded, its priority taken):
  const std::string proc = "/proc/" + std::to_string(hasher);
  const auto lowest = [&] {
    const auto stat = stat_of(hasher);
    return stat && (stat->policy == SCHED_IDLE || stat->nice == 19);
  };
  // its socket as standard input, the server's stdout and stderr; none of the server's listening
  // sockets, connections or bank.
  std::set<std::string> descriptors;
  const auto only_its_own = [&] {
    descriptors.clear();
    for (const auto& entry : fs::directory_iterator(proc + "/fd"))
      descriptors.insert(entry.path().filename());
    return descriptors == std::set<std::string>{"0", "1", "2"};
  };
  EXPECT_TRUE(wait_until(lowest, deadline));
  EXPECT_TRUE(wait_until(only_its_own, deadline)) << ::testing::PrintToString(descriptors);
  EXPECT_EQ(fs::read_symlink(proc + "/fd/0").string().rfind("socket:", 0), 0u);
  expect_sign_in_works(server);
}

TEST_F(password_hashing_process, killed_is_replaced_and_no_sign_in_is_lost) {
  const serving_process server = serve();
  ASSERT_NE(server.admin_port(), 0) << server.log();
  const int first = hasher_of(server.pid());
  ASSERT_NE(first, 0) << server.log();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return !alive(first); }, deadline));

  // The first request finds it gone and is answered by the one started in its place (or, on a
  // machine too busy to give that one a core in time, by the server itself).
  expect_sign_in_works(server);
  EXPECT_NE(server.log().find("is gone; starting another"), std::string::npos) << server.log();
}

TEST_F(password_hashing_process, ends_with_the_server) {
  serving_process server = serve();
  ASSERT_NE(server.admin_port(), 0) << server.log();
  const int hasher = hasher_of(server.pid());
  ASSERT_NE(hasher, 0) << server.log();
  server.signal(SIGKILL);  // no chance to stop it: the kernel ends it
  EXPECT_TRUE(wait_until([&] { return !alive(hasher); }, deadline));
}

TEST_F(password_hashing_process, is_refused_when_run_by_hand) {
  const finished_process run = run_server_command({"hash-passwords"}, scratch_);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("not the socket"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace chati::service::testing
