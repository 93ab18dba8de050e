#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "http_answer.h"

namespace chati::service {

// What a route's handler is given of a request.
struct routed_request {
  std::string_view target;  // path and query as received (an absolute-form target cut to them)
  answer_format format;
  std::string_view method = {};
  std::string_view cookie = {};  // the Cookie header
  std::string_view body = {};    // read only where the session takes bodies (the admin address)
  std::string_view content_type = {};  // the body's Content-Type header
  // The client's address (a trusted proxy's forwarded one: client_address()), for limits per
  // client and for slowing down password guessing.
  std::string_view remote_address = {};
  boost::asio::ip::address client = {};
};

struct route {
  std::string_view path;                  // matched exactly, without the query
  std::vector<std::string_view> methods;  // what it answers; HEAD is answered like GET
  std::function<http_answer(const routed_request&)> handler;
};

// The service's routes in one table: finds the route of a request, or refuses it with 404 (no
// such path) or 405 (the path is there, not for this method).
class router {
 public:
  explicit router(std::vector<route> routes) : routes_(std::move(routes)) {}

  // Throws http_error for 404 and 405, and whatever the handler throws.
  http_answer answer(std::string_view method, const routed_request& request) const;

 private:
  std::vector<route> routes_;
};

}  // namespace chati::service
