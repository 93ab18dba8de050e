#pragma once

#include "import/edit_files.h"

namespace chati::service {

// The command line import and remove share: --bank, the files, and for import --replace. Prints
// `help` (given the default bank as the help names it) for --help, the summary line when done.
// Returns the exit status: 0 when every row of every file was done, 1 when a file or the bank
// failed, 2 for a usage error, 3 when some rows were skipped (bad, or not in the bank), 4 when no
// row was done at all.
int run_edit_command(int argc, char** argv, edit_kind kind, void (*help)(const char* default_bank));

// The exit statuses above, as the help texts end.
inline constexpr const char* exit_status_help =
    "Exit status: 0 when every row was done, 1 when a file or the bank failed (that file\n"
    "is left out), 2 for a usage error, 3 when some rows were skipped (bad rows, or\n"
    "questions not in the bank), 4 when nothing was done (no row could be used).\n";

}  // namespace chati::service
