#include "command_line.h"

#include <cstdio>
#include <stdexcept>

#include "import/sample_bank.h"

namespace chati::service {

int usage_error(std::string_view command, std::string_view message) {
  std::fprintf(stderr, "chati-server %.*s: %.*s\nTry 'chati-server %.*s --help'.\n",
               static_cast<int>(command.size()), command.data(), static_cast<int>(message.size()),
               message.data(), static_cast<int>(command.size()), command.data());
  return 2;
}

std::string default_bank_help() {
  try {
    return default_bank_path().string();
  } catch (const std::runtime_error&) {
    return "~/.local/share/chati/bank.sqlite";
  }
}

bank_location chosen_bank(const std::string& given) {
  if (!given.empty()) return bank_location(given);
  const std::filesystem::path bank = default_bank_path();
  ensure_sample_bank(bank);
  return bank_location(bank.string());
}

}  // namespace chati::service
