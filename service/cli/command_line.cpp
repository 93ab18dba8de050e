#include "command_line.h"

#include <cstdio>
#include <stdexcept>

#include "import/sample_bank.h"
#include "store/bank_location.h"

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

std::string chosen_bank(const std::string& given) {
  if (!given.empty()) return given;
  const std::string bank = default_bank_path().string();
  ensure_sample_bank(bank);
  return bank;
}

}  // namespace chati::service
