#include "import/read_ahead_rows.h"

#include <utility>

namespace chati::service {
namespace {

// Rows a batch: large enough that handing one over costs nothing per row, small enough that the
// writer starts at once.
constexpr std::size_t batch_rows = 1024;
// Batches read ahead at most: the memory of a few thousand rows.
constexpr std::size_t max_ready = 8;

}  // namespace

read_ahead_rows::read_ahead_rows(std::unique_ptr<row_reader> rows)
    : rows_(std::move(rows)), reader_([this] { read(); }) {}

read_ahead_rows::~read_ahead_rows() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  reader_.join();
}

void read_ahead_rows::read() {
  try {
    for (;;) {
      batch b;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || ready_.size() < max_ready; });
        if (stop_) return;
        if (!spare_.empty()) {
          b = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      // Rows are read into the spare batch's rows, whose strings keep their memory.
      std::size_t n = 0;
      b.rows.resize(batch_rows);
      while (n < batch_rows && rows_->next(b.rows[n])) ++n;
      b.rows.resize(n);
      b.offset = rows_->offset();
      const bool last = n < batch_rows;
      {
        std::lock_guard lock(mutex_);
        if (last) end_offset_ = b.offset;
        if (n) ready_.push_back(std::move(b));
        done_ = last;
      }
      changed_.notify_all();
      if (last) return;
    }
  } catch (...) {
    {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      done_ = true;
    }
    changed_.notify_all();
  }
}

bool read_ahead_rows::next(parsed_row& out) {
  if (at_ == current_.rows.size()) {
    std::unique_lock lock(mutex_);
    if (!current_.rows.empty()) spare_.push_back(std::move(current_));
    changed_.notify_all();
    changed_.wait(lock, [&] { return !ready_.empty() || done_; });
    if (ready_.empty()) {
      if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
      offset_ = end_offset_;
      return false;
    }
    current_ = std::move(ready_.front());
    ready_.pop_front();
    at_ = 0;
    changed_.notify_all();
  }
  std::swap(out, current_.rows[at_++]);
  if (at_ == current_.rows.size()) offset_ = current_.offset;
  return true;
}

}  // namespace chati::service
