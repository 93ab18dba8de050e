/*
 * Entry point of chati-server: picks a subcommand by the first argument and hands the rest of the
 * command line to it, returning that command's exit status. A missing or unknown command prints
 * usage to stderr and exits with 2, while asking for help prints it to stdout and exits with 0.
 */
#include <cstdio>
#include <string_view>

#include "bank/lookup.h"
#include "bank/misses_command.h"
#include "http/operator_command.h"
#include "http/serve_command.h"

namespace {

void print_help(std::FILE* to) {
  std::fprintf(to,
      "Usage: chati-server COMMAND [OPTIONS]\n"
      "\n"
      "The lookup service of chati: answers exam questions from a question bank.\n"
      "\n"
      "Commands:\n"
      "  serve     answer the client's queries over HTTP\n"
      "  import    load questions into a bank from CSV or JSON Lines files\n"
      "  remove    remove the questions listed in such files from a bank\n"
      "  misses    list the questions the bank could not answer, most asked first\n"
      "  operator  add, remove or list the operators of the console\n"
      "\n"
      "'chati-server COMMAND --help' tells more about each.\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    print_help(stderr);
    return 2;
  }
  const std::string_view command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    print_help(stdout);
    return 0;
  }
  // Passing argc - 1 and argv + 1 makes the command name the callee's argv[0], so each command
  // parses its own options from index 1 as a program would.
  if (command == "serve") return chati::service::serve_command(argc - 1, argv + 1);
  if (command == "import") return chati::service::import_command(argc - 1, argv + 1);
  if (command == "remove") return chati::service::remove_command(argc - 1, argv + 1);
  if (command == "misses") return chati::service::misses_command(argc - 1, argv + 1);
  if (command == "operator") return chati::service::operator_command(argc - 1, argv + 1);
  std::fprintf(stderr, "chati-server: unknown command '%.*s'\nTry 'chati-server --help'.\n",
               static_cast<int>(command.size()), command.data());
  return 2;
}
