#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace chati::service {

// A body sent from a file, read a piece at a time as the client takes it (a bank's copy may be
// hundreds of MiB).
struct answer_file {
  std::filesystem::path path;
  // Kept by the connection until the answer is sent or the connection ends, whichever comes
  // first, then let go: what its owner does then (remove the file, say).
  std::shared_ptr<const void> held_until_sent;
};

// A response before it goes on the wire.
struct http_answer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>>
      headers;                      // beyond Content-Type and Content-Length
  std::optional<answer_file> file;  // the body instead of `body`
};

// What the client asked the answer to be (its Accept header).
enum class answer_format { html, json };

}  // namespace chati::service
