/*
 * Draws a one-line progress report on stderr during an import, only when stderr is a terminal. A
 * drawer thread waits quiet_start, then redraws every redraw_every from counts that update and
 * rows_done set under the mutex. message erases the line before logging, and the destructor stops
 * and joins the thread, then erases the line.
 */
#include "import_progress.h"

#include <unistd.h>

#include <cstdio>

#include "log/log.h"

namespace chati::service {
namespace {

// An import shorter than this shows no progress at all.
constexpr std::chrono::seconds quiet_start{2};
constexpr std::chrono::milliseconds redraw_every{200};

}  // namespace

import_progress::import_progress(const std::string& name, std::size_t file_bytes)
    : name_(name), total_(file_bytes), on_(isatty(STDERR_FILENO) == 1) {
  if (on_) drawer_ = std::thread([this] { run(); });
}

import_progress::~import_progress() {
  if (!on_) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  drawer_.join();
  std::lock_guard lock(mutex_);
  erase();
}

void import_progress::update(std::size_t rows, std::size_t offset) {
  if (!on_) return;
  std::lock_guard lock(mutex_);
  rows_ = rows;
  offset_ = offset;
}

void import_progress::rows_done() {
  if (!on_) return;
  std::lock_guard lock(mutex_);
  rows_done_ = true;
  offset_ = total_;
}

void import_progress::message(const std::string& line) {
  std::lock_guard lock(mutex_);
  erase();
  log_message("%s\n", line.c_str());
}

void import_progress::run() {
  std::unique_lock lock(mutex_);
  // A stop before quiet_start has passed returns without drawing anything.
  if (wake_.wait_until(lock, started_ + quiet_start, [&] { return stop_; })) return;
  do draw();
  while (!wake_.wait_for(lock, redraw_every, [&] { return stop_; }));
}

void import_progress::draw() {
  const double seconds = std::chrono::duration<double>(clock::now() - started_).count();
  // The share of the file's bytes behind the rows read so far; a file of 0 bytes shows 100.
  const int percent =
      total_ ? static_cast<int>(100.0 * static_cast<double>(offset_) / static_cast<double>(total_))
             : 100;
  // Erased to the end of the line: a shorter line leaves nothing of the one before.
  std::fprintf(stderr, "\r%s: %zu rows read (%d%%), %.0f rows/s%s\033[K", name_.c_str(), rows_,
               percent, static_cast<double>(rows_) / seconds,
               rows_done_ ? ", writing the bank" : "");
  std::fflush(stderr);
  drawn_ = true;
}

void import_progress::erase() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace chati::service
