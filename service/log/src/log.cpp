#include "log/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace chati::service {
namespace {

std::mutex sink_mutex;
// Held by a shared pointer, so that a line being written when the sink is replaced finishes with
// the sink it started with.
std::shared_ptr<const log_sink> library_sink = std::make_shared<const log_sink>(stderr_log_sink());

std::shared_ptr<const log_sink> current_sink() {
  std::lock_guard lock(sink_mutex);
  return library_sink;
}

}  // namespace

log_sink stderr_log_sink() {
  return [](std::string_view lines) {
    while (!lines.empty()) {
      const ssize_t written = ::write(STDERR_FILENO, lines.data(), lines.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;  // a closed stderr must not take the service down
      lines.remove_prefix(static_cast<std::size_t>(written));
    }
  };
}

void set_log_sink(log_sink sink) {
  auto next = std::make_shared<const log_sink>(std::move(sink));
  std::lock_guard lock(sink_mutex);
  library_sink = std::move(next);
}

void log_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.pop_back();
  }
  va_end(again);
  const auto sink = current_sink();
  if (*sink && !text.empty()) (*sink)(text);
}

}  // namespace chati::service
