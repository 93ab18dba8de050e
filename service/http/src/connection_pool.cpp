/*
 * Pairs an elastic worker queue with an idle parking place; a parked connection resumes by being
 * enqueued on the workers.
 */
#include "connection_pool.h"

namespace chati::service {

connection_pool::connection_pool(std::size_t core_threads, std::size_t max_threads,
                                 std::chrono::milliseconds spare_idle_time)
    : workers_(core_threads, max_threads, spare_idle_time),
      parking_([this](std::function<void()> resume) { workers_.enqueue(std::move(resume)); }) {}

void connection_pool::shutdown() {
  // Parking stops first, because its resumes go into workers_, which is shut down after it.
  parking_.stop();
  workers_.shutdown();
}

void connection_pool::park(int socket, std::chrono::milliseconds timeout, std::function<void()> resume) {
  parking_.park(socket, timeout, std::move(resume));
}

}  // namespace chati::service
