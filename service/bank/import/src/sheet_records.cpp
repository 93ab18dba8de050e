/*
 * Feeds the rows of a sheet to the importer as records.
 */
#include "sheet_records.h"

namespace chati::service {

bool sheet_records::next(csv_record& out) {
  if (!sheet_->next(row_)) return false;
  if (width_ == 0) width_ = row_.cells.size();
  if (row_.cells.size() < width_) row_.cells.resize(width_);
  out.line = row_.number;
  out.fields = std::move(row_.cells);
  out.error.clear();
  return true;
}

std::size_t sheet_records::offset() const {
  // Scales the workbook's size by the share of the sheet part unpacked so far; e.g. 1000 bytes at
  // 0.25 gives 250.
  return static_cast<std::size_t>(static_cast<double>(file_bytes_) * sheet_->share_read());
}

}  // namespace chati::service
