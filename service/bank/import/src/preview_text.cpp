#include "import/preview_text.h"

#include "file_kind.h"
#include "import/import_parsers.h"
#include "xlsx_sheet.h"

namespace chati::service {
namespace {

void read_rows(row_reader& rows, text_preview& out, std::size_t rows_shown) {
  parsed_row row;
  while (rows.next(row)) {
    if (!row.error.empty()) {
      if (out.problems.size() < problems_kept) {
        out.problems.push_back(std::to_string(row.line) + ": " + row.error);
      } else {
        ++out.more_problems;
      }
      continue;
    }
    ++out.good;
    if (out.first_rows.size() < rows_shown) out.first_rows.push_back({row.line, row.row});
  }
}

}  // namespace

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
  // A file read through before its rows are given fails no further in; should it all the same,
  // none of it is shown as importable.
  try {
    read_rows(*opened.rows, out, rows_shown);
  } catch (const workbook_error& e) {
    const std::string encoding = out.encoding;
    out = {};
    out.encoding = encoding;
    out.refused = true;
    out.problems.push_back(e.what());
  }
  return out;
}

}  // namespace chati::service
