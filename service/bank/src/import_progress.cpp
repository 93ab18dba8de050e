#include "import_progress.h"

#include <unistd.h>

#include <cstdio>

namespace chati::service {
namespace {

// An import shorter than this shows no progress at all.
constexpr std::chrono::seconds quiet_start{2};
constexpr std::chrono::milliseconds redraw_every{200};

}  // namespace

import_progress::import_progress(const std::string& name, std::size_t file_bytes)
    : name_(name), total_(file_bytes), on_(isatty(STDERR_FILENO) == 1) {}

void import_progress::update(std::size_t rows, std::size_t offset) {
  if (!on_) return;
  const auto now = clock::now();
  if (now - started_ < quiet_start || now - last_ < redraw_every) return;
  last_ = now;
  const double seconds = std::chrono::duration<double>(now - started_).count();
  const int percent = total_ ? static_cast<int>(100.0 * static_cast<double>(offset) / static_cast<double>(total_)) : 100;
  // Erased to the end of the line: a shorter line leaves nothing of the one before.
  std::fprintf(stderr, "\r%s: %zu rows read (%d%%), %.0f rows/s\033[K", name_.c_str(), rows, percent,
               static_cast<double>(rows) / seconds);
  std::fflush(stderr);
  drawn_ = true;
}

void import_progress::clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
  last_ = {};
}

}  // namespace chati::service
