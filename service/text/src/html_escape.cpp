/*
 * Escapes bytes for HTML by walking them one UTF-8 sequence at a time with decode_utf8_at, so the
 * choice between copying, escaping and replacing rests on the service's one decoder.
 */
#include "text/html_escape.h"

#include "text/utf8.h"

namespace chati::service {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

}  // namespace

std::string html_escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = decode_utf8_at(bytes, i).length;
    if (length == 0) {
      out += replacement_character;
      ++i;
      continue;
    }
    // Every byte of a multi-byte sequence is 0x80 or above, so none can be markup and the sequence
    // is copied whole.
    if (length > 1) {
      out.append(bytes.substr(i, length));
      i += length;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      case '\t':
      case '\n':
      case '\r': out.push_back(static_cast<char>(c)); break;
      default:
        // For example, "a<" followed by byte 0x01 becomes "a&lt;" then U+FFFD.
        if (c < 0x20 || c == 0x7F) {
          out += replacement_character;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  return out;
}

}  // namespace chati::service
