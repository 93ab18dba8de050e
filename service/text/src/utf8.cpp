/*
 * UTF-8 helpers built on decode_utf8_at, which checks a single sequence. The validating, decoding
 * and repairing loops each advance by its length, or by one byte when it returns 0, so a bad byte
 * yields one U+FFFD and decoding resumes at the next byte.
 */
#include "text/utf8.h"

namespace chati::service {

std::u32string decode_utf8(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  append_decoded_utf8(out, utf8);
  return out;
}

utf8_sequence decode_utf8_at(std::string_view bytes, std::size_t at) {
  // The caller must keep `at` below bytes.size(), because the lead byte is read without a check.
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t smallest = 0;
  // Lead bytes C0 and C1 could only start overlong two-byte forms, and F5 and above only values
  // past U+10FFFF, so they leave length 0, as continuation bytes 80 to BF do.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F, smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F, smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07, smallest = 0x10000;
  }
  if (length == 0 || at + length > bytes.size()) return {};
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(bytes[at + k]);
    if ((next & 0xC0) != 0x80) return {};
    // Each continuation byte adds six bits: E4 B8 AD gives 4, then 0x138, then 0x4E2D.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // The smallest check rejects overlong forms: E0 80 80 decodes to 0, which is below 0x800.
  if (code_point < smallest || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF))
    return {};
  return {code_point, length};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = decode_utf8_at(bytes, i).length;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void append_decoded_utf8(std::u32string& out, std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const utf8_sequence sequence = decode_utf8_at(utf8, i);
    out.push_back(sequence.length == 0 ? 0xFFFD : sequence.code_point);
    i += sequence.length == 0 ? 1 : sequence.length;
  }
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = decode_utf8_at(bytes, i).length;
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  // Three bytes per code point is an estimate, and four-byte code points grow the string past it.
  out.reserve(text.size() * 3);
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

}  // namespace chati::service
