/*
 * Turns a setting's text from the form data into a setting_value: text settings keep the text as
 * given, and integer settings first match a listed name exactly, then parse as decimal or 0x hex
 * with an optional leading minus.
 */
#include "setting.h"

#include <charconv>
#include <string>

namespace runtime {

namespace {

bool parse_integer(std::string_view text, std::int64_t& out) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  int base = 10;
  // Needing more than two characters keeps a bare "0x" in base 10, where it fails at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return false;
  // The cap is on the magnitude alone, so "-0xFFFFFFFF" gives -4294967295 and "0x100000000" is
  // refused.
  if (magnitude > 0xFFFFFFFFull) return false;  // settings are 32-bit values
  out = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

}  // namespace

bool parse_setting(property_index index, setting_type type, std::span<const named_value> names,
                   std::string_view text, setting_value& out) {
  out.index = index;
  if (type == setting_type::text) {
    out.value = std::string(text);
    return true;
  }
  for (const named_value& n : names)
    if (n.name == text) {
      out.value = n.value;
      return true;
    }
  std::int64_t v = 0;
  if (!parse_integer(text, v)) return false;
  out.value = v;
  return true;
}

}  // namespace runtime
