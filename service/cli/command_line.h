#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/bank_location.h"

namespace CLI {
class App;
}

namespace chati::service {

// What the commands share of their command lines.

// Reports a usage error as "chati-server COMMAND: MESSAGE" with a hint to --help; returns the
// exit status of a usage error, 2.
int usage_error(std::string_view command, std::string_view message);

// Parses a command's line with `app`. Gives the exit status when the command ends at once: 0 after
// printing CLI11's own help (for an app that has a help flag), a usage error's 2; nothing when the
// command goes on.
std::optional<int> parse_command_line(CLI::App& app, std::string_view command, int argc,
                                      char** argv);

// The default bank as the help texts name it; a path that shows where it would be when there is
// no home directory, so that help is still worth printing.
std::string default_bank_help();

// The bank a command works on: `given` when the user gave one, else the default bank, created as
// the sample bank on first use (so that `serve` keeps answering it). Throws std::runtime_error with
// a message fit for the user.
bank_location chosen_bank(const std::string& given);

// Who runs the command, for the bank's audit: the operating-system user, and under sudo the user
// who called it ("root (sudo: wang)").
std::string os_user();

}  // namespace chati::service
