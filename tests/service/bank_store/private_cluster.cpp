#include "private_cluster.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

namespace chati::service::testing {
namespace {

struct pipe_closer {
  void operator()(std::FILE* f) const { pclose(f); }
};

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
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec);
  const std::string command = std::string(CHATI_SOURCE_DIR) + "/scripts/cluster up --replicas 0 --no-fsync --dir '" +
                              dir_.path().string() + "/cluster' --server '" + CHATI_SERVER_PATH + "'";
  std::unique_ptr<std::FILE, pipe_closer> out(popen(command.c_str(), "r"));
  if (!out) throw std::runtime_error("cannot run scripts/cluster");
  char line[1024];
  while (std::fgets(line, sizeof line, out.get())) {
    std::string text(line);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.starts_with("bank ")) primary_url_ = text.substr(5);
    if (text.starts_with("standby ")) standby_url_ = text.substr(8);
    // The URLs hold no password: libpq, here and in the processes the tests start, reads it from
    // the cluster's password file.
    if (text.starts_with("pgpass ")) setenv("PGPASSFILE", text.substr(7).c_str(), 1);
  }
  if (pclose(out.release()) != 0 || primary_url_.empty() || standby_url_.empty()) {
    cluster("down --purge");
    throw std::runtime_error("scripts/cluster up failed");
  }
}

private_cluster::~private_cluster() {
  cluster("down --purge");
}

const private_cluster& program_cluster() { return *the_cluster; }

void private_cluster::stop(const std::string& part) const { cluster("stop " + part); }
void private_cluster::start(const std::string& part) const { cluster("start " + part); }

void private_cluster::cluster(const std::string& arguments) const {
  const std::string command =
      std::string(CHATI_SOURCE_DIR) + "/scripts/cluster " + arguments + " --dir '" + dir_.path().string() + "/cluster' >&2";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("scripts/cluster " + arguments + " failed");
}

}  // namespace chati::service::testing
