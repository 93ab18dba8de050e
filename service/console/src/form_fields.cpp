/*
 * Splits form bodies at '&' into name=value pairs, decoding '+' as a space, and splits Cookie
 * headers at ';' into space-trimmed pairs matched by exact name.
 */
#include "form_fields.h"

#include <algorithm>

#include "http/query_string.h"

namespace chati::service {
namespace {

std::string form_decode(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '+', ' ');
  return percent_decode(spaced);
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::map<std::string, std::string> form_fields(std::string_view encoded) {
  std::map<std::string, std::string> out;
  while (!encoded.empty()) {
    // find gives npos when no '&' is left, and min turns that into the end of the text, so the
    // last pair is taken whole.
    const std::size_t end = std::min(encoded.find('&'), encoded.size());
    const std::string_view pair = encoded.substr(0, end);
    const std::size_t equals = pair.find('=');
    // Empty pairs, as in "a=1&&b=2" or after a trailing '&', are skipped; a pair with no '=' gets
    // an empty value.
    if (!pair.empty()) {
      out.emplace(form_decode(pair.substr(0, equals)), equals == std::string_view::npos
                                                           ? std::string()
                                                           : form_decode(pair.substr(equals + 1)));
    }
    // Steps past the '&', clamped so that the last pair empties the text and ends the loop.
    encoded.remove_prefix(std::min(end + 1, encoded.size()));
  }
  return out;
}

std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const std::size_t end = std::min(header.find(';'), header.size());
    const std::string_view pair = trimmed(header.substr(0, end));
    const std::size_t equals = pair.find('=');
    // The first cookie whose name matches byte for byte wins.
    if (equals != std::string_view::npos && pair.substr(0, equals) == name)
      return std::string(pair.substr(equals + 1));
    header.remove_prefix(std::min(end + 1, header.size()));
  }
  return {};
}

}  // namespace chati::service
