#pragma once

#include <cstddef>
#include <memory>

#include "import/import_parsers.h"
#include "xlsx_sheet.h"

namespace chati::service {

// The rows of a sheet as records for the importer, numbered as the sheet numbers them. A sheet
// leaves out the empty cells at the end of a row: rows are filled up with empty fields to the
// width of the first (the header), so that only a value past the header's last column makes a
// row wider than the header.
class sheet_records : public record_source {
 public:
  // `file_bytes`: the size of the workbook, which offset() goes through as the sheet is read.
  sheet_records(std::unique_ptr<sheet_reader> sheet, std::size_t file_bytes)
      : sheet_(std::move(sheet)), file_bytes_(file_bytes) {}

  bool next(csv_record& out) override;
  std::size_t offset() const override;

 private:
  std::unique_ptr<sheet_reader> sheet_;
  std::size_t file_bytes_;
  std::size_t width_ = 0;
  sheet_row row_;
};

}  // namespace chati::service
