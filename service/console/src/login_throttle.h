#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace chati::service {

// Slows down password guessing without locking out an operator who has the right password:
// - each name from each address: after a failure the next attempt waits 1 s, doubling with each
//   one up to 5 minutes, made-up names alike, so that the waits tell nothing about which exist;
// - each address: failures for names that are operators' count as above; failures for made-up
//   names only beyond a generous budget (a mistyped name is not guessing);
// - each name from everywhere: beyond a generous budget, so that guessing from many addresses is
//   slowed too.
// An operator who has signed in from an address before is held back there by their own failures
// only, never by others'. A success clears the name's failures from that address. Safe from any
// thread; `now` is given by the tests.
class login_throttle {
 public:
  using clock = std::chrono::steady_clock;

  // How long until an attempt for this name from this address is allowed; zero when it is now.
  clock::duration wait_before(std::string_view name, std::string_view address,
                              clock::time_point now = clock::now());
  // `name_exists`: the name is an operator's.
  void failed(std::string_view name, std::string_view address, bool name_exists,
              clock::time_point now = clock::now());
  void succeeded(std::string_view name, std::string_view address);

  // Failures of made-up names an address may have, and failures of a name from all addresses,
  // before they are slowed down.
  static constexpr int address_budget = 30, name_budget = 30;

 private:
  struct failures {
    int count = 0;
    clock::time_point next_allowed;
    clock::time_point last;
  };
  using pair_key = std::pair<std::string, std::string>;  // name, address

  // Counts a failure; past `free` failures, the next attempt waits.
  static void count_failure(failures& f, int free, clock::time_point now);
  void trim(clock::time_point now);

  std::mutex mutex_;
  std::map<pair_key, failures, std::less<>> by_pair_;
  // By address: failures for operators' names, and failures of any name.
  std::map<std::string, failures, std::less<>> by_address_known_, by_address_any_, by_name_;
  std::set<pair_key, std::less<>> signed_in_from_;  // names that have signed in from an address
};

}  // namespace chati::service
