#include "console_workers.h"

#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/post.hpp>

namespace chati::service {
namespace {

// Nice 10: a tenth of a loop's share of a core when both want it.
constexpr int worker_niceness = 10;

}  // namespace

console_workers::console_workers(std::size_t threads, std::size_t queue_limit)
    : keep_running_(boost::asio::make_work_guard(queue_)), queue_limit_(queue_limit) {
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      // Linux keeps a niceness per thread: this one alone is lowered. A failure leaves it as it is.
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), worker_niceness);
      queue_.run();
    });
  }
}

console_workers::~console_workers() {
  queue_.stop();
  for (std::thread& each : threads_) each.join();
}

bool console_workers::try_post(std::function<void()> job) {
  if (queued_.fetch_add(1, std::memory_order_relaxed) >= queue_limit_) {
    queued_.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  boost::asio::post(queue_, [this, job = std::move(job)] {
    job();
    queued_.fetch_sub(1, std::memory_order_relaxed);
  });
  return true;
}

}  // namespace chati::service
