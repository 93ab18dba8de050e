/*
 * Holds what the chati-server commands share: usage errors with status 2, CLI11 parsing turned
 * into an exit status, the default bank's path for help texts, the choice of bank to work on, and
 * the user named in the audit.
 */
#include "command_line.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <CLI/CLI.hpp>

#include "import/sample_bank.h"

namespace chati::service {

int usage_error(std::string_view command, std::string_view message) {
  std::fprintf(stderr, "chati-server %.*s: %.*s\nTry 'chati-server %.*s --help'.\n",
               static_cast<int>(command.size()), command.data(), static_cast<int>(message.size()),
               message.data(), static_cast<int>(command.size()), command.data());
  return 2;
}

std::optional<int> parse_command_line(CLI::App& app, std::string_view command, int argc,
                                      char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError& error) {
    return usage_error(command, error.what());
  }
  return std::nullopt;
}

std::string default_bank_help() {
  try {
    return default_bank_path().string();
  } catch (const std::runtime_error&) {
    // Reached only when default_bank_path throws; this path only names a place in help and is
    // never opened.
    return "~/.local/share/chati/bank.sqlite";
  }
}

bank_location chosen_bank(const std::string& given) {
  if (!given.empty()) return bank_location(given);
  const std::filesystem::path bank = default_bank_path();
  // Only the default bank is seeded with the sample questions; a bank the user names is passed on
  // as given.
  ensure_sample_bank(bank);
  return bank_location(bank.string());
}

std::string os_user() {
  const passwd* entry = getpwuid(geteuid());
  // Falls back to the numeric uid when the passwd lookup finds no entry. The sudo note is added
  // only when SUDO_USER is set, non-empty and differs from that name.
  std::string name = entry ? entry->pw_name : "uid " + std::to_string(geteuid());
  const char* sudo_user = std::getenv("SUDO_USER");
  if (sudo_user && *sudo_user && name != sudo_user)
    name += std::string(" (sudo: ") + sudo_user + ")";
  return name;
}

}  // namespace chati::service
