#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "http/http_answer.h"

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

// Takes a deferred route's answer back to the connection that asked: called once, from any
// thread; the answer is then sent from the connection's own event loop.
using answer_sink = std::function<void(http_answer)>;

// A path, what it answers and who answers it: the unit the server's route tables are made of,
// and what a library above the server hands it to serve on the admin address.
struct route {
  std::string_view path;                  // matched exactly, without the query
  std::vector<std::string_view> methods;  // what it answers; HEAD is answered like GET
  // Answers on the connection's event loop, so only quick work: the students wait meanwhile.
  std::function<http_answer(const routed_request&)> handler;
  // Instead of `handler`, for slow work: takes the request and answers later through `reply`,
  // from a thread of its own. The request's text stays valid until `reply` is called.
  std::function<void(const routed_request&, answer_sink reply)> deferred = {};
  // On the admin address, the largest body read for a request, decided from its header (whether
  // it comes from a signed-in operator, say; `body` is empty then); unset or 0: a small form's
  // (4 KiB).
  std::function<std::size_t(const routed_request&)> body_limit = {};
};

}  // namespace chati::service
