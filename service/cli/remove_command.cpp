/*
 * Registers the remove subcommand. run_edit_command with edit_kind::remove does all the parsing
 * and the removal, and this file supplies only its help text.
 */
#include <cstdio>

#include "command.h"
#include "edit_command.h"

namespace chati::service {
namespace {

void print_help(const char* default_bank) {
  // The first %s is filled with the default bank and the second with exit_status_help.
  std::printf(
      "Usage: chati-server remove [--bank BANK] FILE...\n"
      "\n"
      "Removes the questions listed in each FILE from a question bank. A running server stops\n"
      "answering them within moments.\n"
      "\n"
      "  --bank BANK   the bank: a file or a postgresql:// URL\n"
      "                (default: %s)\n"
      "  -h, --help    show this help\n"
      "\n"
      "Each FILE is in the format import reads, the answer column optional: a row with an\n"
      "answer removes that answer of the question, a row without one every answer of it.\n"
      "Each file is one transaction; questions not in the bank are reported as FILE:LINE.\n"
      "%s",
      default_bank, exit_status_help);
}

}  // namespace

extern const command remove_command{
    "remove", "remove the questions listed in such files from a bank", [](int argc, char** argv) {
      return run_edit_command(argc, argv, edit_kind::remove, print_help);
    }};

}  // namespace chati::service
