// Fuzzes reading an upload form: the Content-Type header (the input's first line) and the body
// after it. Whatever comes in, the parts found lie within the body, in order and apart, each
// with a name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "multipart_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string_view content_type = input.substr(0, line_end);
  const std::string_view body = input.substr(line_end + 1);
  const auto parts = chati::service::multipart_parts(content_type, body);
  if (!parts) return 0;
  const char* after_last = body.data();
  for (const auto& part : *parts) {
    if (part.name.empty()) std::abort();
    if (part.data.data() < after_last ||
        part.data.data() + part.data.size() > body.data() + body.size())
      std::abort();
    after_last = part.data.data() + part.data.size();
  }
  return 0;
}
