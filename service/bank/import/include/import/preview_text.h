#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "question/question.h"

namespace chati::service {

// Bad rows whose reasons a preview or an edit keeps: a file of nothing but bad rows would otherwise
// take memory many times its size. The rest are counted.
inline constexpr std::size_t problems_kept = 2000;

struct previewed_row {
  std::size_t line = 0;
  question_row row;
};

// What an import of a file would take in, read as import reads it, before anything is written.
struct text_preview {
  std::string encoding;                   // "UTF-8" or "GBK"; empty for an Excel workbook
  std::vector<previewed_row> first_rows;  // the first good rows
  std::size_t good = 0;                   // good rows in all
  // "LINE: reason" for the first bad rows (at most problems_kept), as edit_text reports them; or,
  // when the file cannot be imported at all (refused), the one reason why.
  std::vector<std::string> problems;
  std::size_t more_problems = 0;  // bad rows past those kept
  bool refused = false;
};

// Reads `data` (CSV with its header row or JSON Lines, UTF-8 or GB18030) as `import` would, keeping
// at most `rows_shown` good rows.
text_preview preview_text(std::string_view data, std::size_t rows_shown);

}  // namespace chati::service
