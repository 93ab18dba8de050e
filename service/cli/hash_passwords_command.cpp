#include <unistd.h>

#include <cstdio>

#include <CLI/CLI.hpp>

#include "command.h"
#include "command_line.h"
#include "http/password_hasher.h"

namespace chati::service {
namespace {

// `serve`'s own process for hashing the console's passwords (password_hasher), started with its
// end of a socket pair as standard input. Not listed in --help.
int run(int argc, char** argv) {
  CLI::App app(
      "The server's process for hashing the console's passwords, started by 'serve' with its\n"
      "socket as standard input; not for use by hand.",
      "chati-server hash-passwords");
  app.set_help_flag("-h,--help", "show this help");
  if (const auto status = parse_command_line(app, "hash-passwords", argc, argv)) return *status;
  const int status = answer_password_requests(STDIN_FILENO);
  if (status == 2) {
    std::fprintf(stderr,
                 "chati-server hash-passwords: standard input is not the socket 'serve' gives "
                 "it\n");
  }
  return status;
}

}  // namespace

extern const command hash_passwords_command{
    "hash-passwords", "hash the console's passwords for serve (its own use)", run, false};

}  // namespace chati::service
