/*
 * Decodes bytes that are either UTF-8 or GB18030. Valid UTF-8 is returned unchanged, and anything
 * else goes through one iconv descriptor per thread, opened on that thread's first non-UTF-8
 * input. A system that cannot open the descriptor makes construction throw runtime_error, which
 * the free function turns into an empty result.
 */
#include "text/gb18030.h"

#include <iconv.h>

#include <stdexcept>

#include "text/utf8.h"

namespace chati::service {

struct gb18030_decoder::converter {
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  converter() {
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error("iconv cannot convert GB18030 to UTF-8 on this system");
    }
  }
  ~converter() { iconv_close(cd); }
  converter(const converter&) = delete;
  converter& operator=(const converter&) = delete;
};

gb18030_decoder::gb18030_decoder() : converter_(std::make_unique<converter>()) {}

gb18030_decoder::~gb18030_decoder() = default;

std::optional<std::string> gb18030_decoder::decode(std::string_view bytes) {
  const iconv_t cd = converter_->cd;
  // A call with null input resets the descriptor's conversion state, so a call that stopped midway
  // cannot affect the next one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // A GB18030 character is 1, 2 or 4 bytes and becomes 1, 3 or at most 4 UTF-8 bytes, so twice
  // the input is always enough.
  std::string out(bytes.size() * 2 + 4, '\0');
  char* in_ptr = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  const std::size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  // Rejects input that iconv stopped on, such as an invalid or incomplete sequence, and input it
  // left unread.
  if (rc == static_cast<std::size_t>(-1) || in_left != 0) return std::nullopt;
  out.resize(out.size() - out_left);
  return out;
}

std::optional<std::string> decode_utf8_or_gb18030(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  try {
    thread_local gb18030_decoder decoder;
    return decoder.decode(bytes);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

}  // namespace chati::service
