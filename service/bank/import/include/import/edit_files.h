#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/bank_location.h"

namespace chati::service {

// What the edit commands do with each good row of their files.
enum class edit_kind {
  import,   // add; a question already there with the same answer is merged
  replace,  // the answer, options and type of a question already there
  remove,   // the question (with that answer, when the row gives one)
};

struct edit_totals {
  std::size_t added = 0, merged = 0, replaced = 0, removed = 0;
  std::size_t unknown = 0;  // rows naming a question that is not in the bank
  std::size_t skipped = 0;  // bad rows
  std::size_t files = 0, failed = 0;
  bool bank_failed = false;  // the bank could not be opened: files after it were not tried
};

// The bytes of a file, or nothing with `error` saying why (for FILE: reason messages).
std::optional<std::string> read_whole_file(const std::string& name, std::string& error);

// Applies `kind` to every row of each file, one transaction per file, reporting bad rows and
// questions not in the bank to the log sink (stderr) as FILE:LINE: reason, and the files that
// failed. Each file done is written to the bank's audit as made by `author` (the operating-system
// user, from the command line): its name, its counts, and the questions it touched, for their
// histories.
edit_totals edit_files(const bank_location& bank, const std::vector<std::string>& files,
                       edit_kind kind, const std::string& author);

}  // namespace chati::service
