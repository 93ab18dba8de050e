#pragma once

#include <span>
#include <string_view>

namespace chati::service {

// A command of chati-server: `chati-server NAME ARGS...`. Each is defined in NAME_command.cpp as
// `const command NAME_command`, and listed once in this folder's CMakeLists.txt, which makes the
// table main() dispatches on.
struct command {
  std::string_view name;
  std::string_view summary;  // one line for `chati-server --help`
  // Runs the command with its arguments (argv[0] is the command's name); returns the exit status.
  int (*run)(int argc, char** argv);
  // Whether --help lists it: not a command of the server's own use.
  bool listed = true;
};

// Every command, in the order of the CMake list.
std::span<const command* const> commands();

}  // namespace chati::service
