#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "wait_until.h"

namespace chati::service::testing {

// `chati-server serve --bank BANK` as a real process on a port of its own, asked over HTTP the way
// the client asks.
class serving_process {
 public:
  // Starts the server (with `extra_args` after the bank and address) and waits for it to listen;
  // port() is 0 when it did not.
  serving_process(const std::string& bank, const std::filesystem::path& scratch,
                  const std::vector<std::string>& extra_args = {});

  int port() const { return port_; }
  // The admin address's port, when --admin-listen was among the arguments; else 0.
  int admin_port() const { return admin_port_; }
  // Stops it with SIGTERM, as an operator would; its exit status (-1 when it did not end).
  int stop();
  void signal(int number) { process_.signal(number); }
  pid_t pid() const { return process_.pid(); }
  // The server's stderr so far, for failure messages.
  std::string log() const;

  // The answer of the best confident match, or "" when there is none; nothing when the request
  // itself failed (no connection, no response, a status other than 200).
  std::optional<std::string> answer_of(const std::string& question) const;
  // GET /healthz as JSON (null when the request failed).
  nlohmann::json health() const;

 private:
  std::filesystem::path log_file_;
  child_process process_;
  int admin_port_ = 0;
  int port_ = 0;
};

// Runs `chati-server ARGS...` to its end.
finished_process run_server_command(std::vector<std::string> args,
                                    const std::filesystem::path& scratch);

}  // namespace chati::service::testing
