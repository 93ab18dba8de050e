#include "request_checks.h"

#include <algorithm>

#include <boost/beast/core/string.hpp>

#include "http/http_error.h"

namespace chati::service {

namespace http = boost::beast::http;

void check_request_header(const request_header_parser& parser) {
  const auto& request = parser.get();
  if (request.version() != 10 && request.version() != 11) throw http_error(400);
  if (request.method() == http::verb::unknown) throw http_error(400, "不支持的请求方法。");
  if (request.version() == 11 && request.count(http::field::host) != 1) {
    throw http_error(400, "HTTP/1.1 请求要带一个 Host 头。");
  }
  // The parser reads a body only when the last coding is "chunked"; any other list leaves the
  // body's end unknown.
  if (request.count(http::field::transfer_encoding) > 0 && !parser.chunked()) {
    throw http_error(400, "不支持这个 Transfer-Encoding：最后一个编码必须是 chunked。");
  }
  if (leaves_body_unread(parser) &&
      (request.method() == http::verb::get || request.method() == http::verb::head)) {
    throw http_error(400, "GET 和 HEAD 请求不能带正文。");
  }
}

bool leaves_body_unread(const request_header_parser& parser) {
  return parser.chunked() || parser.content_length().value_or(0) > 0 ||
         parser.get().count(http::field::transfer_encoding) > 0;
}

std::string origin_form(std::string_view target) {
  std::string_view rest;
  for (const std::string_view scheme : {"http://", "https://"}) {
    const std::string_view start = target.substr(0, scheme.size());
    if (boost::beast::iequals(boost::beast::string_view(start.data(), start.size()),
                              boost::beast::string_view(scheme.data(), scheme.size()))) {
      rest = target.substr(scheme.size());
    }
  }
  if (rest.empty()) return std::string(target);
  // The authority ends at the path, the query or the fragment; an empty path stands for "/".
  const std::string_view after_host = rest.substr(std::min(rest.find_first_of("/?#"), rest.size()));
  return after_host.starts_with('/') ? std::string(after_host) : "/" + std::string(after_host);
}

}  // namespace chati::service
