#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chati::service {

// One field of a multipart/form-data body: a text field, or a file with the name it had on the
// sender's machine. `data` points into the body.
struct form_part {
  std::string name;
  std::string file_name;  // empty for a text field
  std::string_view data;
};

// The parts of a multipart/form-data body (RFC 7578), given its Content-Type header; nothing when
// the header names no boundary or the body is not made of parts between that boundary.
std::optional<std::vector<form_part>> multipart_parts(std::string_view content_type,
                                                      std::string_view body);

}  // namespace chati::service
