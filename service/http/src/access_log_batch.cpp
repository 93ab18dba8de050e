#include "access_log_batch.h"

#include <chrono>
#include <climits>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>

namespace chati::service {
namespace {

// Lines held at most: a pipe (a log collector's) takes a write of up to PIPE_BUF bytes whole, so
// the batches of two loops never interleave there.
constexpr std::size_t most_held_bytes = PIPE_BUF;
// How long a line may wait for others. Handing each turn's lines over at its end cost a write and
// another wait for events (epoll_wait) most turns at a steady rate of questions, when a turn
// answers one or two: a tenth of a second gathers dozens into one write.
constexpr std::chrono::milliseconds most_held_time{100};

struct waiting_lines {
  std::string text;
  const log_sink* sink = nullptr;
  bool timer_set = false;
};

thread_local waiting_lines waiting;

void hand_over_waiting_lines() {
  if (waiting.text.empty() || waiting.sink == nullptr) return;
  (*waiting.sink)(waiting.text);
  waiting.text.clear();
}

}  // namespace

void flush_access_log() {
  hand_over_waiting_lines();
  waiting.timer_set = false;  // a stopped loop's timer never fires: the next loop sets its own
}

void log_batched(const log_sink& sink, const boost::asio::any_io_executor& loop,
                 std::string_view line) {
  if (waiting.sink != &sink || waiting.text.size() + line.size() > most_held_bytes)
    hand_over_waiting_lines();
  waiting.sink = &sink;
  const bool first = waiting.text.empty();
  waiting.text += line;
  if (!first || waiting.timer_set) return;
  waiting.timer_set = true;
  // The timer goes with its wait: a loop that stops drops both, and its thread flushes the rest.
  auto timer = std::make_shared<boost::asio::steady_timer>(loop, most_held_time);
  timer->async_wait([timer](const boost::system::error_code&) {
    waiting.timer_set = false;
    hand_over_waiting_lines();
  });
}

}  // namespace chati::service
