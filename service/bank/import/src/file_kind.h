#pragma once

#include <string>
#include <string_view>

namespace chati::service {

enum class file_kind {
  text,   // CSV or JSON Lines, read as text
  xlsx,   // an Excel workbook
  other,  // something else that is not text: a PDF, a Word document, an image, ...
};

struct sniffed_file {
  file_kind kind = file_kind::text;
  std::string what;  // for `other`: what the file seems to be, e.g. "a PDF document"
};

// What a file to import seems to be, from its first bytes.
sniffed_file sniff_file(std::string_view data);

// The one line that tells the user what `import` and `remove` read.
inline constexpr const char* readable_files =
    "CSV or JSON Lines text (UTF-8 or GBK) and Excel workbooks (.xlsx)";

}  // namespace chati::service
