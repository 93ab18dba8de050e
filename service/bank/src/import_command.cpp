/*
 * Runs the import and remove subcommands, which share one command line: CLI11 parses --bank, the
 * files and, for import only, --replace. Then help or a usage error is printed, or the files are
 * applied to the bank through edit_files and a one-line summary with the elapsed time is printed.
 * Exit status 2 marks usage errors and 1 a default bank that cannot be prepared; otherwise
 * exit_status of the totals decides.
 */
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bank/edit_files.h"
#include "bank/lookup.h"

namespace chati::service {
namespace {

// Help must print even when the default bank's path cannot be worked out, so a fixed path is shown
// then.
std::string default_bank_for_help() {
  try {
    return default_bank_path().string();
  } catch (const std::runtime_error&) {
    return "~/.local/share/chati/bank.sqlite";
  }
}

void print_import_help() {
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
      default_bank_for_help().c_str(), exit_status_help);
}

void print_remove_help() {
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
      default_bank_for_help().c_str(), exit_status_help);
}

// Usage errors exit with 2 and point the user at the command's own help.
int usage_error(const char* command, const std::string& message) {
  std::fprintf(stderr, "chati-server %s: %s\nTry 'chati-server %s --help'.\n", command, message.c_str(), command);
  return 2;
}

// The command line of import and remove: --bank, the files, and for import --replace.
int edit_command(int argc, char** argv, const char* command, bool import) {
  CLI::App app;
  // Called without a name, set_help_flag removes CLI11's built-in help flag, so -h and --help only
  // set `help` and the text above is printed instead.
  app.set_help_flag();
  bool help = false, replace = false;
  std::string bank;
  std::vector<std::string> files;
  app.add_flag("-h,--help", help);
  auto* bank_option = app.add_option("--bank", bank);
  if (import) app.add_flag("--replace", replace);
  app.add_option("files", files);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return usage_error(command, e.what());
  }
  if (help) {
    import ? print_import_help() : print_remove_help();
    return 0;
  }
  // count() tells an explicit empty --bank from no --bank at all: the first is an error, the
  // second selects the default bank.
  if (bank_option->count() && bank.empty()) return usage_error(command, "--bank needs a file or a URL");
  if (files.empty()) return usage_error(command, std::string("no files to ") + command);

  // Timing starts before the default bank is prepared, so the summary's seconds include that work.
  const auto started = std::chrono::steady_clock::now();
  if (bank.empty()) {
    try {
      // The default bank always starts as the sample bank, so that `serve` keeps answering it.
      bank = default_bank_path().string();
      ensure_sample_bank(bank);
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "chati-server %s: %s\n", command, e.what());
      return 1;
    }
  }
  // --replace is registered only for import, so remove always maps to edit_kind::remove.
  const edit_kind kind = !import ? edit_kind::remove : replace ? edit_kind::replace : edit_kind::import;
  const edit_totals totals = edit_files(bank, files, kind);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s\n", summary_line(totals, kind, seconds).c_str());
  return exit_status(totals);
}

}  // namespace

// Both subcommands go through edit_command; only the name shown in messages and the import flag
// differ.
int import_command(int argc, char** argv) { return edit_command(argc, argv, "import", true); }

int remove_command(int argc, char** argv) { return edit_command(argc, argv, "remove", false); }

}  // namespace chati::service
