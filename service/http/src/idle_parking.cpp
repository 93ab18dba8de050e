/*
 * Keeps idle connections in one epoll set watched by a single thread. park registers a socket with
 * its deadline and resume function, and watch hands the resume functions of sockets that turned
 * readable to the dispatcher and drops those whose deadline has passed. stop closes parking, drops
 * every entry and joins the thread. The map parked_ and the flag stopped_ are shared by the
 * parking callers and the watcher, always under mutex_.
 */
#include "idle_parking.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace chati::service {
namespace {

// How often idle connections are checked against their time-outs.
constexpr int sweep_interval_ms = 250;

}  // namespace

idle_parking::idle_parking(dispatcher dispatch) : dispatch_(std::move(dispatch)) {
  // The eventfd joins the set so that stop's write wakes epoll_wait at once instead of after up to
  // one sweep interval; the thread starts last, once the set exists.
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0) throw std::runtime_error("cannot create the epoll set for idle connections");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = wake_;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
  watcher_ = std::thread([this] { watch(); });
}

idle_parking::~idle_parking() {
  stop();
  ::close(wake_);
  ::close(epoll_);
}

bool idle_parking::park(int socket, std::chrono::milliseconds timeout, std::function<void()> resume) {
  std::unique_lock lock(mutex_);
  if (stopped_) return false;
  // operator[] replaces an entry already held for the same socket; the deadline is counted from
  // now, so a 5000 ms time-out ends 5 s after this call.
  auto& entry = parked_[socket];
  entry = {std::chrono::steady_clock::now() + timeout, std::move(resume)};
  epoll_event event{};
  // EPOLLONESHOT makes a socket report once; watch also removes it from the set before resuming
  // it.
  event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
  event.data.fd = socket;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event) != 0) {
    // Erasing the entry destroys the resume function moved into it, so a failed park closes the
    // connection just as a refused one does.
    parked_.erase(socket);
    return false;
  }
  return true;
}

void idle_parking::stop() {
  std::map<int, parked> dropped;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // Taking the sockets out of the set keeps the watcher from reporting them; the swapped-out
    // entries are destroyed when `dropped` leaves scope, after the join and outside the lock.
    for (const auto& [socket, entry] : parked_) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
    dropped.swap(parked_);
  }
  const std::uint64_t one = 1;
  // The write wakes epoll_wait; watch then finds stopped_ set and returns, so the join below ends.
  [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
  watcher_.join();
}

void idle_parking::watch() {
  std::vector<epoll_event> events(256);
  for (;;) {
    // The 250 ms wait bounds how late a deadline is noticed even when no socket stirs: a
    // connection can stay up to about one interval past its time-out.
    const int count = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), sweep_interval_ms);
    // On EINTR the count is negative, so no event is read and only the deadline sweep runs; any
    // other error ends the thread.
    if (count < 0 && errno != EINTR) return;
    std::vector<std::function<void()>> ready;
    std::vector<std::function<void()>> expired;
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      for (int i = 0; i < count; ++i) {
        const int socket = events[static_cast<std::size_t>(i)].data.fd;
        const auto found = parked_.find(socket);
        // The eventfd's own wake-up, or a socket no longer parked, has nothing to resume.
        if (socket == wake_ || found == parked_.end()) continue;
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
        ready.push_back(std::move(found->second.resume));
        parked_.erase(found);
      }
      const auto now = std::chrono::steady_clock::now();
      for (auto it = parked_.begin(); it != parked_.end();) {
        if (it->second.deadline > now) {
          ++it;
          continue;
        }
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, it->first, nullptr);
        expired.push_back(std::move(it->second.resume));
        it = parked_.erase(it);
      }
    }
    // Dispatching outside the lock lets a resumed connection park again without waiting on mutex_.
    for (auto& resume : ready) dispatch_(std::move(resume));
    // `expired` goes out of scope here, closing those connections outside the lock.
  }
}

}  // namespace chati::service
