#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "http/route.h"
#include "question/question_index.h"
#include "store/bank_location.h"

namespace chati::service {

class lookup_server;
class traffic_history;

// How the server runs its process for hashing passwords (http/password_hasher.h).
struct hasher_command {
  std::string program;
  std::vector<std::string> arguments;  // the first is its name, as `ps` shows it
};

struct console_settings {
  // Where the console reads and writes: operators, audit, misses and edits of questions (the
  // SQLite file, or the PostgreSQL primary).
  bank_location bank;
  // The console is reached through TLS (nginx in front): its cookie is marked Secure.
  bool behind_tls = false;
  // What this server's traffic history is kept under in the bank, named on the overview.
  std::string server_name;
  // Where a copy of a SQLite bank is made for its download: the server's own state folder (the
  // index snapshot's), on a disk the operator gave the server, not /tmp (often memory, and
  // small).
  std::filesystem::path download_dir;
  // The process that hashes the operators' passwords.
  hasher_command hasher;
};

// The operators' console on the admin address: sign-in, the overview, the unanswered questions
// (answered in place or dismissed) and the audit table. Every page needs a session; every POST
// its CSRF token. The parts given must outlive the routes. The overview shows the server's
// cache hit rate and the traffic the server tells `traffic` of.
class operator_console {
 public:
  operator_console(const question_index& index, const lookup_server& server,
                   const traffic_history& traffic, console_settings settings);
  ~operator_console();
  operator_console(const operator_console&) = delete;
  operator_console& operator=(const operator_console&) = delete;

  // The console's pages, for the server's admin address (lookup_server::add_admin_routes).
  std::vector<route> routes();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace chati::service
