#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace chati::service {

// Slows down guessing: after failed logins for a name, or from an address, the next attempt for
// it must wait, 1 s after the first failure, doubling with each one up to 5 minutes. Names that
// are no operator's are slowed down alike, so that the waits tell nothing about which exist. A
// success clears the name's and the address's count. Safe from any thread.
class login_throttle {
 public:
  using clock = std::chrono::steady_clock;

  // How long until an attempt for this name from this address is allowed; zero when it is now.
  clock::duration wait_before(std::string_view name, std::string_view address,
                              clock::time_point now = clock::now());
  void failed(std::string_view name, std::string_view address,
              clock::time_point now = clock::now());
  void succeeded(std::string_view name, std::string_view address);

 private:
  struct failures {
    int count = 0;
    clock::time_point next_allowed;
  };
  static void count_failure(failures& f, clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, failures, std::less<>> by_name_, by_address_;
};

}  // namespace chati::service
