#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "http/http_answer.h"

namespace chati::service {

// What a route's handler is given of a request.
struct routed_request {
  std::string_view target;  // path and query as received (an absolute-form target cut to them)
  answer_format format;
  std::string_view method = {};
  std::string_view cookie = {};  // the Cookie header
  std::string_view body = {};    // read only where the session takes bodies (the admin address)
  std::string_view content_type = {};    // the body's Content-Type header
  std::string_view remote_address = {};  // the client's, for slowing down password guessing
};

// A path, what it answers and who answers it: the unit the server's route tables are made of,
// and what a library above the server hands it to serve on the admin address.
struct route {
  std::string_view path;                  // matched exactly, without the query
  std::vector<std::string_view> methods;  // what it answers; HEAD is answered like GET
  std::function<http_answer(const routed_request&)> handler;
};

}  // namespace chati::service
