#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace chati::service {

// The service's one UTF-8 decoder: the code point of the well-formed sequence that starts at
// bytes[at] and its length in bytes, or a length of 0 when none starts there (overlong forms,
// surrogates and values above U+10FFFF are not well-formed).
struct utf8_sequence {
  char32_t code_point = 0;
  std::size_t length = 0;
};
utf8_sequence decode_utf8_at(std::string_view bytes, std::size_t at);

bool is_valid_utf8(std::string_view bytes);

// Code points of UTF-8 text; a byte that does not start a valid sequence becomes U+FFFD.
std::u32string decode_utf8(std::string_view utf8);
// The same, appended to `out`.
void append_decoded_utf8(std::u32string& out, std::string_view utf8);

// The bytes with every byte that does not start a valid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

void append_utf8(std::string& out, char32_t c);
std::string encode_utf8(std::u32string_view text);

}  // namespace chati::service
