#pragma once

#include <cstddef>
#include <vector>

#include "import/import_parsers.h"
#include "xlsx_sheet.h"

namespace chati::service {

// The rows of a sheet as records for the importer, numbered as the sheet numbers them. A sheet
// leaves out the empty cells at the end of a row: rows are filled up with empty fields to the
// width of the first (the header), so that only a value past the header's last column makes a
// row wider than the header.
class sheet_records : public record_source {
 public:
  // `file_bytes`: the size of the workbook, which offset() goes through row by row.
  sheet_records(std::vector<sheet_row> rows, std::size_t file_bytes)
      : rows_(std::move(rows)), file_bytes_(file_bytes) {}

  bool next(csv_record& out) override;
  std::size_t offset() const override;

 private:
  std::vector<sheet_row> rows_;
  std::size_t file_bytes_;
  std::size_t next_ = 0;
  std::size_t width_ = 0;
};

}  // namespace chati::service
