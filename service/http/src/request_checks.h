#pragma once

#include <string>
#include <string_view>

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace chati::service {

// Reads a request's header; its body only where a route takes one (the admin address's forms).
using request_header_parser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// Refuses, with an http_error (400), a request whose header the service cannot answer safely: a
// version other than 1.0 and 1.1, an unknown method, an HTTP/1.1 request without exactly one Host,
// a Transfer-Encoding whose codings do not end in "chunked" (where its body ends is unknown, so
// it could be read as a request of its own), and a body on GET or HEAD.
void check_request_header(const request_header_parser& parser);

// Whether the request came with a body, or framing that may hide one: the service reads no body,
// so the connection cannot carry another request after it.
bool leaves_body_unread(const request_header_parser& parser);

// The target as a path and query: an absolute-form target ("http://host/path?query", as sent to
// proxies) is answered like its path; any other target is returned as it came.
std::string origin_form(std::string_view target);

}  // namespace chati::service
