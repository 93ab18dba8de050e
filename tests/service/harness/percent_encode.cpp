/*
 * Writes every byte, unreserved ones too, as '%' and two uppercase hex digits, so the output is
 * three times the input's length.
 */
#include "percent_encode.h"

namespace chati::service::testing {

std::string percent_encode_all(std::string_view bytes) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += hex[byte >> 4];
    out += hex[byte & 15];
  }
  return out;
}

}  // namespace chati::service::testing
