#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

namespace chati::service {

// The line that tells, on a terminal, how far an edit of a file has come: rows read, the share of
// the file and the rate, then that the bank is being written, drawn over itself with a carriage
// return by a thread of its own (so that it moves while the bank commits). It appears only once
// the file has taken a few seconds, so short imports print what they always printed, and never
// when stderr is not a terminal, so scripts read the same output as before.
class import_progress {
 public:
  using clock = std::chrono::steady_clock;

  import_progress(const std::string& name, std::size_t file_bytes);
  ~import_progress();
  import_progress(const import_progress&) = delete;
  import_progress& operator=(const import_progress&) = delete;

  // `rows` read so far, the file read through byte `offset`.
  void update(std::size_t rows, std::size_t offset);
  // Every row is read: what remains is writing the bank.
  void rows_done();
  // Prints a line of its own (a bad row) where the progress line was; it is drawn again below.
  void message(const std::string& line);

 private:
  void draw();   // under mutex_
  void erase();  // under mutex_
  void run();

  std::string name_;
  std::size_t total_;
  bool on_;
  clock::time_point started_ = clock::now();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t rows_ = 0, offset_ = 0;
  bool rows_done_ = false;
  bool drawn_ = false;
  bool stop_ = false;
  std::thread drawer_;  // only on a terminal
};

}  // namespace chati::service
