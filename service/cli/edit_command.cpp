/*
 * Runs the import and remove commands. It parses --bank, the files and, for import, --replace,
 * then chooses the bank and passes the files to edit_files with the edit kind and the OS user. It
 * ends by printing one summary line and mapping the totals to an exit status. Both the wording and
 * the status depend on the kind, which --replace turns from import into replace after parsing.
 */
#include "edit_command.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "command_line.h"

namespace chati::service {
namespace {

// The summary line, e.g. "3 added, 0 merged, 1 skipped from 1 file in 0.02 s".
std::string summary_line(const edit_totals& t, edit_kind kind, double seconds) {
  std::string line;
  // Puts ", " only between parts, so the line never starts with a separator.
  auto add = [&line](std::size_t n, const char* what) {
    line += (line.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  };
  switch (kind) {
    case edit_kind::import: add(t.added, "added"), add(t.merged, "merged"); break;
    case edit_kind::replace: add(t.replaced, "replaced"), add(t.unknown, "not in the bank"); break;
    case edit_kind::remove: add(t.removed, "removed"), add(t.unknown, "not in the bank"); break;
  }
  // Failed files are left out of the count the rows came from: 3 files with 1 failed read "skipped
  // from 2 files".
  const std::size_t done_files = t.files - t.failed;
  add(t.skipped, "skipped from");
  char tail[96];
  std::snprintf(tail, sizeof tail, " %zu file%s in %.2f s", done_files, done_files == 1 ? "" : "s",
                seconds);
  line += tail;
  if (t.failed) {
    const bool one = t.failed == 1;
    line += "; " + std::to_string(t.failed) + (one ? " file" : " files") +
            (kind == edit_kind::remove
                 ? (one ? " failed, nothing removed from it" : " failed, nothing removed from them")
                 : " not imported");
  }
  return line;
}

// The order decides the status: any failed file gives 1, then no row done gives 4 even when rows
// were skipped, and only then skipped or unknown rows give 3. For example, 5 added and 2 skipped
// gives 3, while 0 done and 2 skipped gives 4.
int exit_status(const edit_totals& t) {
  if (t.failed) return 1;
  if (t.added + t.merged + t.replaced + t.removed == 0) return 4;
  if (t.skipped + t.unknown) return 3;
  return 0;
}

}  // namespace

int run_edit_command(int argc, char** argv, edit_kind kind,
                     void (*help)(const char* default_bank)) {
  // Replace runs under the import command, so only remove counts as not an import. This choice
  // sets the name used in messages and whether --replace is offered.
  const bool import = kind != edit_kind::remove;
  const char* const name = import ? "import" : "remove";
  CLI::App app;
  app.set_help_flag();
  bool asked_help = false, replace = false;
  std::string bank;
  std::vector<std::string> files;
  app.add_flag("-h,--help", asked_help);
  auto* bank_option = app.add_option("--bank", bank);
  if (import) app.add_flag("--replace", replace);
  app.add_option("files", files);
  if (const auto status = parse_command_line(app, name, argc, argv)) return *status;
  if (asked_help) {
    help(default_bank_help().c_str());
    return 0;
  }
  if (bank_option->count() && bank.empty())
    return usage_error(name, "--bank needs a file or a URL");
  if (files.empty()) return usage_error(name, std::string("no files to ") + name);

  // The clock starts before the bank is chosen, so the time shown includes creating the sample
  // bank on first use.
  const auto started = std::chrono::steady_clock::now();
  std::optional<bank_location> location;
  try {
    location = chosen_bank(bank);
  } catch (const std::runtime_error& e) {
    std::fprintf(stderr, "chati-server %s: %s\n", name, e.what());
    return 1;
  }
  // The kind is set after the bank is chosen and before edit_files, so the totals and summary_line
  // both see the replace kind.
  if (replace) kind = edit_kind::replace;
  const edit_totals totals = edit_files(*location, files, kind, os_user());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%s\n", summary_line(totals, kind, seconds).c_str());
  return exit_status(totals);
}

}  // namespace chati::service
