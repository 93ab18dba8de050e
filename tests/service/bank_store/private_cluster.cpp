#include "private_cluster.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "child_process.h"

namespace chati::service::testing {
namespace {

// One cluster for the whole program: starting PostgreSQL takes seconds.
private_cluster* the_cluster = nullptr;

class cluster_environment : public ::testing::Environment {
 public:
  void SetUp() override { the_cluster = new private_cluster(); }
  void TearDown() override {
    delete the_cluster;
    the_cluster = nullptr;
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new cluster_environment);

}  // namespace

private_cluster::private_cluster() {
  // PostgreSQL may run as another user (when the tests run as root), which must reach the cluster.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all |
                                                std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_exec);
  const finished_process up =
      run_to_end({std::string(CHATI_SOURCE_DIR) + "/scripts/cluster", "up", "--replicas", "0",
                  "--no-fsync", "--dir", (dir_ / "cluster").string(), "--server", CHATI_SERVER_PATH,
                  // Taken down even when this program is killed before its teardown (a time-out).
                  "--down-with", std::to_string(getpid())},
                 dir_.path());
  std::istringstream lines(up.out);
  for (std::string text; std::getline(lines, text);) {
    if (text.starts_with("bank ")) primary_url_ = text.substr(5);
    if (text.starts_with("standby ")) standby_url_ = text.substr(8);
    // The URLs hold no password: libpq, here and in the processes the tests start, reads it from
    // the cluster's password file.
    if (text.starts_with("pgpass ")) setenv("PGPASSFILE", text.substr(7).c_str(), 1);
  }
  if (up.exit_code != 0 || primary_url_.empty() || standby_url_.empty()) {
    cluster("down --purge");
    throw std::runtime_error("scripts/cluster up failed:\n" + up.err);
  }
}

private_cluster::~private_cluster() { cluster("down --purge"); }

const private_cluster& program_cluster() { return *the_cluster; }

void private_cluster::stop(const std::string& part) const { cluster("stop " + part); }
void private_cluster::start(const std::string& part) const { cluster("start " + part); }

void private_cluster::cluster(const std::string& arguments) const {
  std::vector<std::string> argv{std::string(CHATI_SOURCE_DIR) + "/scripts/cluster"};
  std::istringstream words(arguments);
  for (std::string word; words >> word;) argv.push_back(word);
  argv.insert(argv.end(), {"--dir", (dir_ / "cluster").string()});
  const finished_process done = run_to_end(argv, dir_.path());
  if (done.exit_code != 0)
    throw std::runtime_error("scripts/cluster " + arguments + " failed:\n" + done.err);
}

}  // namespace chati::service::testing
