/*
 * Dispatches chati-server to a command named by its first argument. With no argument it prints
 * help to stderr and returns 2, a help word prints help to stdout and returns 0, and an unknown
 * name is a usage error with status 2.
 */
#include <cstdio>
#include <string_view>

#include "command.h"

namespace chati::service {
namespace {

void print_help(std::FILE* to) {
  std::fprintf(to,
               "Usage: chati-server COMMAND [OPTIONS]\n"
               "\n"
               "The lookup service of chati: answers exam questions from a question bank.\n"
               "\n"
               "Commands:\n");
  for (const command* each : commands()) {
    if (!each->listed) continue;
    // Names are padded to 9 columns so the summaries line up; unlisted commands are skipped here
    // but still run by name.
    std::fprintf(to, "  %-9.*s %.*s\n", static_cast<int>(each->name.size()), each->name.data(),
                 static_cast<int>(each->summary.size()), each->summary.data());
  }
  std::fprintf(to, "\n'chati-server COMMAND --help' tells more about each.\n");
}

}  // namespace
}  // namespace chati::service

int main(int argc, char** argv) {
  using namespace chati::service;
  if (argc < 2) {
    print_help(stderr);
    return 2;
  }
  const std::string_view name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    print_help(stdout);
    return 0;
  }
  for (const command* each : commands()) {
    // The command sees argv shifted by one, so its argv[0] is its own name, which its parser takes
    // as the program name.
    if (each->name == name) return each->run(argc - 1, argv + 1);
  }
  std::fprintf(stderr, "chati-server: unknown command '%.*s'\nTry 'chati-server --help'.\n",
               static_cast<int>(name.size()), name.data());
  return 2;
}
