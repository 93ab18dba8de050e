/*
 * Converts between UTF-8 and UTF-32. Decoding turns any invalid byte into U+FFFD and resumes at
 * the next byte. Encoding writes one to four bytes per code point.
 */
#include "bank/text.h"

namespace chati::service {

std::u32string decode_utf8(std::string_view utf8) {
  std::u32string out;
  // A byte never yields more than one code point, so this is enough.
  out.reserve(utf8.size());
  append_decoded_utf8(out, utf8);
  return out;
}

void append_decoded_utf8(std::u32string& out, std::string_view utf8) {
  std::size_t i = 0;
  const std::size_t n = utf8.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    // Lead bytes C0, C1 and those above F4 match no branch and fail. Example: C3 A9 gives (0x03 <<
    // 6) | 0x29 = U+00E9.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, cp = c & 0x07, min = 0x10000;
    }
    // A sequence cut off by the end of input fails here.
    bool ok = len != 0 && i + len <= n;
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto d = static_cast<unsigned char>(utf8[i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    // `min` rejects overlong forms. Values above U+10FFFF and surrogates are rejected too.
    ok = ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (ok) {
      out.push_back(cp);
      i += len;
    } else {
      out.push_back(0xFFFD);
      // Only one byte is skipped, so the bytes after it are read again as possible leads.
      ++i;
    }
  }
}

// Example: U+20AC gives E2 82 AC.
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
  // Three bytes each covers code points up to U+FFFF; longer ones grow the string.
  out.reserve(text.size() * 3);
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

}  // namespace chati::service
