#pragma once

#include <functional>
#include <string_view>

namespace chati::service {

// Where lines go: each call gets one or more whole lines, each ending in a newline.
using log_sink = std::function<void(std::string_view lines)>;

// Writes what it is given to stderr with a single write(2), so lines from concurrent threads
// never interleave.
log_sink stderr_log_sink();

// The one sink the service's libraries report to (a bank that cannot be read, an index file
// written, a bad row of an import): stderr unless a program sets another. Set it before the
// threads that report start; an empty sink drops what is reported.
void set_log_sink(log_sink sink);

// Formats printf-style and writes to the library's sink; the format ends in a newline.
[[gnu::format(printf, 1, 2)]] void log_message(const char* format, ...);

}  // namespace chati::service
