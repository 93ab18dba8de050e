#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console_page_parts.h"
#include "import/preview_text.h"
#include "question/question.h"
#include "question/question_index.h"
#include "store/operator_store.h"

namespace chati::service {

// The bank's pages of the console: search, one question, and importing a file.

struct bank_search {
  std::string query;   // as typed; empty before a search
  bool exact = false;  // only questions the same as the query, as the lookup compares them
  std::vector<match> matches;
  std::size_t questions = 0;  // in the bank
  // For a PostgreSQL bank, the pg_dump command that backs it up, shown instead of the download.
  std::string pg_dump_line;
};
// The search form with its results, each leading to its question, a form to add a question, and
// the bank's backup: a download of a SQLite bank, PostgreSQL's command for a database.
std::string bank_page(const console_frame& frame, const bank_search& search);

// One question: its fields, a form to edit its answer, options and type, one to remove it, and
// the changes made to it from the console, newest first.
std::string question_page(const console_frame& frame, std::int64_t id, const question_row& row,
                          const std::vector<audit_entry>& history);

// The upload form.
std::string import_page(const console_frame& frame);

// What an uploaded file holds, before anything is written: its first rows, every problem as
// FILE:LINE: reason, and the button that imports its good rows.
std::string import_preview_page(const console_frame& frame, std::string_view file_name,
                                const text_preview& preview);

// A question's fields as the audit table shows them.
std::string audit_text(const question_row& row);

}  // namespace chati::service
