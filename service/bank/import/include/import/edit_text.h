#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "import/edit_files.h"
#include "import/preview_text.h"

namespace chati::service {

struct text_edit {
  edit_totals totals;
  // "LINE: reason", as import reports them for a file: the first problems_kept of them.
  std::vector<std::string> problems;
  std::size_t more_problems = 0;  // past those kept
  // The questions changed, by audit_question_key(), for the audit's histories.
  std::vector<std::int64_t> question_keys;
};

// Applies `kind` to rows given as the text of an import file (CSV with its header row, or JSON
// Lines; UTF-8 or GB18030), in one transaction, as `import` does for a file: the console's way in.
// `totals.unknown` counts the rows that name a question not in the bank. Throws bank_unavailable
// when a database cannot be reached, std::runtime_error when the edit fails otherwise (nothing is
// changed either way).
text_edit edit_text(const bank_location& bank, std::string_view data, edit_kind kind);

}  // namespace chati::service
