#include "sheet_records.h"

namespace chati::service {

bool sheet_records::next(csv_record& out) {
  if (next_ == rows_.size()) return false;
  sheet_row& row = rows_[next_++];
  if (width_ == 0) width_ = row.cells.size();
  if (row.cells.size() < width_) row.cells.resize(width_);
  out.line = row.number;
  out.fields = std::move(row.cells);
  out.error.clear();
  return true;
}

std::size_t sheet_records::offset() const {
  return rows_.empty() ? file_bytes_ : file_bytes_ * next_ / rows_.size();
}

}  // namespace chati::service
