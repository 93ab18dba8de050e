/*
 * Runs posted jobs on a fixed set of threads sharing one io_context, which the work guard keeps
 * running while it is idle; an atomic count of jobs queued or running bounds the queue.
 */
#include "console_workers.h"

#include <sys/resource.h>

#include <boost/asio/post.hpp>

namespace chati::service {

console_workers::console_workers(std::size_t threads, std::size_t queue_limit)
    : keep_running_(boost::asio::make_work_guard(queue_)), queue_limit_(queue_limit) {
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      setpriority(PRIO_PROCESS, 0, 19);  // on Linux, this thread only
      queue_.run();
    });
  }
}

console_workers::~console_workers() {
  queue_.stop();
  for (std::thread& each : threads_) each.join();
}

bool console_workers::try_post(std::function<void()> job) {
  // fetch_add reserves a slot before checking, so two posters racing at the limit cannot both get
  // in; the one that loses gives its slot back.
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
