#pragma once

#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace chati::service::testing {

// A PostgreSQL primary and streaming standby of their own (scripts/cluster, no replicas), in a
// temporary folder on free ports, for the whole test program; stopped and removed at its end.
class private_cluster {
 public:
  private_cluster();
  ~private_cluster();
  private_cluster(const private_cluster&) = delete;
  private_cluster& operator=(const private_cluster&) = delete;

  const std::string& primary_url() const { return primary_url_; }
  const std::string& standby_url() const { return standby_url_; }
  // Takes one server away ("primary" or "standby") and brings it back.
  void stop(const std::string& part) const;
  void start(const std::string& part) const;

 private:
  void cluster(const std::string& arguments) const;

  temp_dir dir_;
  std::string primary_url_;
  std::string standby_url_;
};

// The cluster of this test program: started before its first test, removed after its last.
const private_cluster& program_cluster();

}  // namespace chati::service::testing
