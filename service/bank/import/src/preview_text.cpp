#include "import/preview_text.h"

#include "file_kind.h"
#include "import/import_parsers.h"

namespace chati::service {

text_preview preview_text(std::string_view data, std::size_t rows_shown) {
  text_preview out;
  if (sniff_file(data).kind == file_kind::text) {
    out.encoding = detect_encoding(data) == text_encoding::utf8 ? "UTF-8" : "GBK";
  }
  auto opened = open_rows(data);
  if (!opened.rows) {
    out.refused = true;
    out.problems.push_back(opened.error);
    return out;
  }
  parsed_row row;
  while (opened.rows->next(row)) {
    if (!row.error.empty()) {
      out.problems.push_back(std::to_string(row.line) + ": " + row.error);
      continue;
    }
    ++out.good;
    if (out.first_rows.size() < rows_shown) out.first_rows.push_back({row.line, row.row});
  }
  return out;
}

}  // namespace chati::service
