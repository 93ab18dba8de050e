#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "import/import_parsers.h"

namespace chati::service {

// Reads and normalises the rows of an import file on a thread of its own, a batch ahead of the
// caller, who meanwhile writes the rows before into the bank: on two cores an import takes about
// as long as the slower of the two instead of both. Rows come in the file's order; an exception
// of the reader is thrown by next().
class read_ahead_rows final : public row_reader {
 public:
  explicit read_ahead_rows(std::unique_ptr<row_reader> rows);
  ~read_ahead_rows() override;
  read_ahead_rows(const read_ahead_rows&) = delete;
  read_ahead_rows& operator=(const read_ahead_rows&) = delete;

  bool next(parsed_row& out) override;
  // Bytes of the file behind the rows handed out so far.
  std::size_t offset() const override { return offset_; }

 private:
  struct batch {
    std::vector<parsed_row> rows;
    std::size_t offset = 0;  // of the reader after its last row
  };

  void read();

  std::unique_ptr<row_reader> rows_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<batch> ready_;   // at most max_ready batches
  std::vector<batch> spare_;  // handed back, so that rows keep their strings' memory
  bool done_ = false;         // the reader has put its last batch
  bool stop_ = false;         // the caller is gone
  std::exception_ptr failure_;
  std::size_t end_offset_ = 0;  // of the reader after the last row

  batch current_;  // being handed out by next()
  std::size_t at_ = 0;
  std::size_t offset_ = 0;
  std::thread reader_;  // last: started once the rest is ready
};

}  // namespace chati::service
