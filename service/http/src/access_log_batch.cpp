#include "access_log_batch.h"

#include <climits>
#include <string>

#include <boost/asio/post.hpp>

namespace chati::service {
namespace {

// Lines held at most: a pipe (a log collector's) takes a write of up to PIPE_BUF bytes whole, so
// the batches of two loops never interleave there.
constexpr std::size_t most_held_bytes = PIPE_BUF;

struct waiting_lines {
  std::string text;
  const log_sink* sink = nullptr;
};

thread_local waiting_lines waiting;

}  // namespace

void flush_access_log() {
  if (waiting.text.empty() || waiting.sink == nullptr) return;
  (*waiting.sink)(waiting.text);
  waiting.text.clear();
}

void log_after_ready_work(const log_sink& sink, const boost::asio::any_io_executor& loop,
                          std::string_view line) {
  if (waiting.sink != &sink || waiting.text.size() + line.size() > most_held_bytes)
    flush_access_log();
  waiting.sink = &sink;
  const bool first = waiting.text.empty();
  waiting.text += line;
  // Posted from the loop's own thread, the flush runs after the handlers already queued, without
  // waking any thread.
  if (first) boost::asio::post(loop, [] { flush_access_log(); });
}

}  // namespace chati::service
