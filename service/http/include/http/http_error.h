#pragma once

#include <chrono>
#include <stdexcept>
#include <string>

namespace chati::service {

// A request the service refuses: its status and, in words for the user, why. Thrown wherever the
// refusal is decided and turned into a page (or JSON) in one place, answer_error().
class http_error : public std::runtime_error {
 public:
  // With the usual message for the status.
  explicit http_error(int status);
  http_error(int status, const std::string& message);

  // 405, with the methods the path accepts as the Allow header lists them ("GET, HEAD").
  static http_error method_not_allowed(std::string allow);
  // 429: the client asked more than its share; it may ask again after `wait`.
  static http_error too_many_requests(std::chrono::nanoseconds wait);

  int status() const { return status_; }
  // For 405: the Allow header's value; empty otherwise.
  const std::string& allow() const { return allow_; }
  // For 429: the Retry-After header's value, in whole seconds; empty otherwise.
  const std::string& retry_after() const { return retry_after_; }

 private:
  int status_;
  std::string allow_;
  std::string retry_after_;
};

// Whether a response with this status ends its connection: after a request the server could not
// read whole, or did not read whole, the bytes that follow cannot be trusted as the next request.
bool ends_connection(int status);

}  // namespace chati::service
