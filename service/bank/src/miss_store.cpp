/*
 * Opens the miss, operator and question stores on PostgreSQL when the bank is a postgres URL and
 * otherwise on an SQLite file at that path, and reads a file of questions into the forms they are
 * compared in.
 */
#include "bank/miss_store.h"
#include "bank/operator_store.h"
#include "bank/question_store.h"

#include <filesystem>

#include "bank/question_index.h"
#include "import_parsers.h"

#include "postgres/connection.h"
#include "postgres/stores.h"
#include "sqlite/stores.h"

namespace chati::service {

std::unique_ptr<miss_store> open_miss_store(std::string_view bank) {
  if (is_postgresql_url(bank)) return open_postgresql_miss_store(bank);
  return open_sqlite_miss_store(std::filesystem::path(bank));
}

// Rows that parse give their question's compared form, in file order; a row with an error adds
// "line: error" to problems and reading goes on. A file that cannot be opened as rows sets only
// error.
listed_questions questions_listed_in(std::string_view file_text) {
  listed_questions out;
  row_reader_or_error rows = open_rows(file_text, answer_column::optional);
  if (!rows.rows) {
    out.error = rows.error;
    return out;
  }
  parsed_row row;
  while (rows.rows->next(row)) {
    if (row.error.empty()) {
      out.keys.push_back(compared_form(row.row.question));
    } else {
      out.problems.push_back(std::to_string(row.line) + ": " + row.error);
    }
  }
  return out;
}

std::unique_ptr<operator_store> open_operator_store(std::string_view bank) {
  if (is_postgresql_url(bank)) return open_postgresql_operator_store(bank);
  return open_sqlite_operator_store(std::filesystem::path(bank));
}

std::unique_ptr<question_store> open_question_store(std::string_view bank) {
  if (is_postgresql_url(bank)) return open_postgresql_question_store(bank);
  return open_sqlite_question_store(std::filesystem::path(bank));
}

}  // namespace chati::service
