#pragma once

#include <string_view>
#include <vector>

#include "http/route.h"

namespace chati::service {

// The service's routes in one table: finds the route of a request, or refuses it with 404 (no
// such path) or 405 (the path is there, not for this method).
class router {
 public:
  explicit router(std::vector<route> routes) : routes_(std::move(routes)) {}

  // More routes, before the server runs (the table is read without a lock).
  void add(std::vector<route> more) {
    for (route& each : more) routes_.push_back(std::move(each));
  }

  // The route of a request; throws http_error for 404 and 405.
  const route& find(std::string_view method, std::string_view target) const;
  // Throws http_error for 404 and 405, and whatever the handler throws. For a route with a
  // handler only.
  http_answer answer(std::string_view method, const routed_request& request) const;

 private:
  std::vector<route> routes_;
};

}  // namespace chati::service
