#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace chati::service {

// The line that tells, on a terminal, how far an edit of a file has come: rows read, the share of
// the file and the rate, drawn over itself with a carriage return. It appears only once the file
// has taken a few seconds, so short imports print what they always printed, and never when stderr
// is not a terminal, so scripts read the same output as before.
class import_progress {
 public:
  using clock = std::chrono::steady_clock;

  import_progress(const std::string& name, std::size_t file_bytes);
  ~import_progress() { clear(); }
  import_progress(const import_progress&) = delete;
  import_progress& operator=(const import_progress&) = delete;

  // `rows` read so far, the file read through byte `offset`.
  void update(std::size_t rows, std::size_t offset);
  // Takes the line away, so that a message or the summary can have it.
  void clear();

 private:
  std::string name_;
  std::size_t total_;
  bool on_;
  bool drawn_ = false;
  clock::time_point started_ = clock::now();
  clock::time_point last_{};
};

}  // namespace chati::service
