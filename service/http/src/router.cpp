/*
 * Looks a request up by its path alone, with the query cut off at the first '?', then checks the
 * method against that route. HEAD is accepted wherever GET is, and a 405 carries the list of
 * methods the path does take.
 */
#include "router.h"

#include <algorithm>
#include <string>
#include <utility>

#include "http/http_error.h"

namespace chati::service {

const route& router::find(std::string_view method, std::string_view target) const {
  const std::string_view path = target.substr(0, target.find('?'));
  const auto found =
      std::find_if(routes_.begin(), routes_.end(), [&](const route& r) { return r.path == path; });
  if (found == routes_.end()) throw http_error(404);
  const std::string_view asked = method == "HEAD" ? "GET" : method;
  if (std::find(found->methods.begin(), found->methods.end(), asked) == found->methods.end()) {
    std::string allow;
    for (const std::string_view allowed : found->methods) {
      if (!allow.empty()) allow += ", ";
      allow += allowed;
      // HEAD is added right after each GET, so a route taking {"GET", "POST"} gives "GET, HEAD,
      // POST".
      if (allowed == "GET") allow += ", HEAD";
    }
    throw http_error::method_not_allowed(std::move(allow));
  }
  return *found;
}

http_answer router::answer(std::string_view method, const routed_request& request) const {
  return find(method, request.target).handler(request);
}

}  // namespace chati::service
