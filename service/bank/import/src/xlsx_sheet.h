#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace chati::service {

// One row of a sheet that has a value in some cell: its number as the spreadsheet shows it, and
// the text of its cells from column A up to its last cell with a value (empty for empty cells).
struct sheet_row {
  std::size_t number = 0;
  std::vector<std::string> cells;
};

struct sheet_or_error {
  std::vector<sheet_row> rows;
  std::string error;  // why the workbook cannot be read; rows is then empty
};

// The first sheet of an Excel workbook (.xlsx, Office Open XML), each cell as text as Excel shows
// it in the General format: shared and inline strings as they are, numbers in at most 15
// significant digits (0.30000000000000004 is 0.3), TRUE and FALSE, error values such as #N/A.
// Rows without any value are left out.
sheet_or_error read_first_sheet(std::string_view xlsx);

}  // namespace chati::service
