// Fuzzes the reading of a request header (its framing: Content-Length, Transfer-Encoding, Host; an
// absolute-form target), the reading of the request target (finding and decoding `w`), the setting
// apart of pasted options and the reading of stored answers as letters, and the rendering of the
// answer page and JSON for whatever text comes out, with a bank that echoes the query back as
// question, answer and options.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>
#include <nlohmann/json.hpp>

#include "http/http_error.h"
#include "query_endpoint.h"
#include "request_checks.h"
#include "search/choice_index.h"
#include "text/utf8.h"

namespace {

class echoing_index final : public chati::service::question_index {
 public:
  chati::service::lookup_result lookup(std::string_view query, std::size_t limit) const override {
    chati::service::lookup_result result;
    result.understood = std::string(query);
    const std::string text(query);
    for (std::size_t i = 0; i < limit && i <= text.size(); ++i) {
      const double score = 1.0 - static_cast<double>(i) / static_cast<double>(limit);
      result.matches.push_back({text.substr(i), text.substr(0, i), text,
                                text.substr(text.size() / 2), score, score > 0.5});
    }
    return result;
  }
  std::size_t size() const override { return 1; }
};

namespace http = boost::beast::http;

// Reads `bytes` as a request header; the target to answer, or nothing when the header is
// incomplete, unreadable or refused. A header that passes the checks leaves no body behind on GET
// and HEAD, has one Host in HTTP/1.1, and a Transfer-Encoding only when the parser reads the body.
std::optional<std::string> checked_target(const std::string& bytes) {
  chati::service::request_header_parser parser;
  boost::beast::error_code error;
  parser.put(boost::asio::buffer(bytes), error);
  if (error || !parser.is_header_done()) return std::nullopt;
  try {
    chati::service::check_request_header(parser);
  } catch (const chati::service::http_error& refusal) {
    if (refusal.status() != 400) std::abort();
    return std::nullopt;
  }
  const auto& request = parser.get();
  const bool get_or_head =
      request.method() == http::verb::get || request.method() == http::verb::head;
  if (get_or_head && chati::service::leaves_body_unread(parser)) std::abort();
  if (request.version() == 11 && request.count(http::field::host) != 1) std::abort();
  if (request.count(http::field::transfer_encoding) > 0 && !parser.chunked()) std::abort();
  const std::string_view target(request.target().data(), request.target().size());
  std::string origin = chati::service::origin_form(target);
  if (origin != target && !origin.starts_with('/')) std::abort();
  return origin;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace chati::service;
  if (size == 0) return 0;
  const bool as_json = data[0] & 1;
  const bool whole_target = data[0] & 2;
  const bool whole_request = data[0] & 4;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string target = whole_target ? input : "/tmbx/qutimu.php?w=" + input;
  if (whole_request) {
    auto checked = checked_target(input);
    if (!checked) return 0;
    target = std::move(*checked);
  }
  static const choice_index index(std::make_unique<echoing_index>());
  const answer_format format = as_json ? answer_format::json : answer_format::html;
  http_answer answer;
  try {
    answer = answer_query(target, format, index);
  } catch (const http_error& refusal) {
    answer = answer_error(refusal, format);
  }
  if (answer.status != 200 && answer.status != 400) std::abort();
  // Whatever came in, what goes out is valid UTF-8, and JSON that parses.
  if (!chati::service::is_valid_utf8(answer.body)) std::abort();
  if (as_json) (void)nlohmann::json::parse(answer.body);
  if (!as_json && answer.body.find("<title>") == std::string::npos) std::abort();
  return 0;
}
