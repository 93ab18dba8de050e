#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace chati::service::testing {

// Asks `condition` every few milliseconds until it holds or `timeout` passes; whether it held.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace chati::service::testing
