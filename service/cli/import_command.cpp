/*
 * Defines the import command: it prints its own help and otherwise passes its arguments to
 * run_edit_command as an import, which --replace turns into a replace.
 */
#include <cstdio>

#include "command.h"
#include "edit_command.h"

namespace chati::service {
namespace {

// The text has two %s conversions: the default bank's path, then the shared exit-status text at
// the end. Any literal % added to it must be doubled.
void print_help(const char* default_bank) {
  std::printf(
      "Usage: chati-server import [--bank BANK] [--replace] FILE...\n"
      "\n"
      "Loads questions into a question bank. A running server answers them within moments.\n"
      "\n"
      "  --bank BANK   the bank to load into: a file, created if missing, or a\n"
      "                postgresql:// URL (default: %s,\n"
      "                which starts with the sample questions)\n"
      "  --replace     correct questions already in the bank: each row's answer, options\n"
      "                and type replace theirs; rows naming a question not in the bank are\n"
      "                reported and left out\n"
      "  -h, --help    show this help\n"
      "\n"
      "Each FILE is CSV with a header row naming the columns question and answer,\n"
      "optionally options and type (or 问题/题目, 答案, 选项, 类型/题型; RFC 4180 quoting),\n"
      "or JSON Lines with the same keys. UTF-8 and GBK/GB18030 are detected. Each file is\n"
      "one transaction: bad rows are reported as FILE:LINE: reason and skipped; a file that\n"
      "cannot be read leaves the bank as it was. Without --replace, a question already in\n"
      "the bank with the same answer is merged.\n"
      "%s",
      default_bank, exit_status_help);
}

}  // namespace

extern const command import_command{
    "import", "load questions into a bank from CSV or JSON Lines files", [](int argc, char** argv) {
      return run_edit_command(argc, argv, edit_kind::import, print_help);
    }};

}  // namespace chati::service
