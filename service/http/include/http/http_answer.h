#pragma once

#include <string>
#include <utility>
#include <vector>

namespace chati::service {

// A response before it goes on the wire.
struct http_answer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>>
      headers;  // beyond Content-Type and Content-Length
};

// What the client asked the answer to be (its Accept header).
enum class answer_format { html, json };

}  // namespace chati::service
