/*
 * Reads a question file with the answer column optional, keeping the lookup key of each good row
 * and a "line: error" note for each bad one; an unopenable file gives only its error.
 */
#include "import/listed_questions.h"

#include "import/import_parsers.h"
#include "question/question_index.h"

namespace chati::service {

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
      out.keys.push_back(query_key(row.row.question));
    } else {
      out.problems.push_back(std::to_string(row.line) + ": " + row.error);
    }
  }
  return out;
}

}  // namespace chati::service
