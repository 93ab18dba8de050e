#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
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

// Why a workbook cannot be read: not a workbook, damaged, or past one of the bounds below. The
// message says which, fit for the user.
struct workbook_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What a sheet may hold, so that a small file cannot take the machine's memory or hours of work:
// values in its first 1,024 columns (AMJ), 1 MiB of text in a row, 16,777,216 cells in all
// (empty ones too).
inline constexpr std::size_t max_sheet_columns = 1024;
inline constexpr std::size_t max_sheet_row_bytes = std::size_t{1} << 20;
inline constexpr std::uint64_t max_sheet_cells = std::uint64_t{1} << 24;

// The rows of the first sheet of an Excel workbook (.xlsx, Office Open XML), read as the sheet is
// unpacked, a few at a time: each cell as text as Excel shows it in the General format (shared and
// inline strings as they are, numbers in at most 15 significant digits so that
// 0.30000000000000004 is 0.3, TRUE and FALSE, error values such as #N/A). Rows without any value
// are left out. `xlsx` must outlive the reader.
class sheet_reader {
 public:
  // Opens the workbook and reads its shared strings; throws workbook_error.
  explicit sheet_reader(std::string_view xlsx);
  ~sheet_reader();
  sheet_reader(const sheet_reader&) = delete;
  sheet_reader& operator=(const sheet_reader&) = delete;

  // The next row with a value; false after the last. Throws workbook_error, after which the reader
  // is done.
  bool next(sheet_row& out);
  // Back to the first row.
  void rewind();
  // The share of the sheet read so far, in [0, 1].
  double share_read() const;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace chati::service
