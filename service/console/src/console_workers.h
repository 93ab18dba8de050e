#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace chati::service {

// The console's own threads for its slow work (password hashing, SQL, previews, imports), so that
// none of it runs on the students' event loops. Its queue is bounded: past `queue_limit` jobs
// waiting or running, a new one is refused and the operator told to try again, rather than the
// work piling up. The threads run at nice 19, so that a loop waking for a student's question takes
// the core from a commit or a preview at once, where at the loops' own priority it waited out the
// scheduler's granularity (a few ms on two cores); unlike the lowest class, nice 19 still gets a
// share of a saturated machine, so that a commit holding the bank's write lock ends. Password
// hashes, whose 64 MiB mapped and unmapped each time made a preempted worker hold up the loops'
// page faults, are made in a process of their own.
class console_workers {
 public:
  console_workers(std::size_t threads, std::size_t queue_limit);
  // Waits for the job that runs; the ones still queued are dropped.
  ~console_workers();
  console_workers(const console_workers&) = delete;
  console_workers& operator=(const console_workers&) = delete;

  // Queues `job`, which must not throw; false, and `job` never runs, when the queue is full.
  bool try_post(std::function<void()> job);

 private:
  boost::asio::io_context queue_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keep_running_;
  const std::size_t queue_limit_;
  std::atomic<std::size_t> queued_{0};
  std::vector<std::thread> threads_;
};

}  // namespace chati::service
