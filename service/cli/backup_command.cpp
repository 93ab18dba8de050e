/*
 * Implements chati-server backup. It parses --bank and the target FILE, hands the chosen bank and
 * FILE to back_up_bank, and prints how many questions and MiB the copy holds. Usage problems end
 * with status 2, and any exception from choosing or copying the bank ends with status 1.
 */
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "command.h"
#include "command_line.h"
#include "store/bank_backup.h"

namespace chati::service {
namespace {

// printf fills the one %s with default_bank_help(), so the text must keep exactly that conversion
// and no other %.
constexpr const char* help_text =
    "Usage: chati-server backup [--bank BANK] FILE\n"
    "\n"
    "Copies a bank file to FILE while servers answer from it and imports write to it: the copy\n"
    "is one consistent state of the bank (an import still in progress is not in it). FILE is\n"
    "written whole or not at all, and replaced when it exists. The copy is a bank of its own:\n"
    "serve opens it as it is; to restore it, stop nothing and move it over the bank with mv,\n"
    "and running servers read it whole again.\n"
    "\n"
    "  --bank BANK   the bank file (default: %s)\n"
    "  -h, --help    show this help\n"
    "\n"
    "A PostgreSQL bank is backed up with PostgreSQL's pg_dump -Fc: given a postgresql:// URL,\n"
    "backup prints the command and ends with status 1.\n";

int run(int argc, char** argv) {
  CLI::App app;
  // Called without arguments, set_help_flag removes CLI11's own help flag. -h and --help then only
  // set `help`, and help_text is printed instead of CLI11's generated help.
  app.set_help_flag();
  bool help = false;
  std::string bank, file;
  app.add_flag("-h,--help", help);
  auto* bank_option = app.add_option("--bank", bank);
  app.add_option("FILE", file);
  if (const auto status = parse_command_line(app, "backup", argc, argv)) return *status;
  if (help) {
    std::printf(help_text, default_bank_help().c_str());
    return 0;
  }
  // A --bank given with an empty value is refused here; otherwise chosen_bank would silently fall
  // back to the default bank.
  if (bank_option->count() && bank.empty())
    return usage_error("backup", "--bank needs a file or a URL");
  if (file.empty()) return usage_error("backup", "name the FILE to write the copy to");
  try {
    const backup_summary copied = back_up_bank(chosen_bank(bank), file);
    // The byte count is divided by 1 << 20 = 1048576, so 3670016 bytes print as 3.5 MiB.
    std::printf("%s: %lld questions, %.1f MiB\n", file.c_str(),
                static_cast<long long>(copied.questions),
                static_cast<double>(copied.bytes) / (1 << 20));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "chati-server backup: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

extern const command backup_command{
    "backup", "copy a bank file, consistent while it is served and imported into", run};

}  // namespace chati::service
