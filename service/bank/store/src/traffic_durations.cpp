/*
 * Converts an hour's durations to and from space-separated decimal text; the parser gives an empty
 * list for text it cannot read.
 */
#include <charconv>
#include <string>

#include "store/traffic_store.h"

namespace chati::service {

std::string durations_text(const std::vector<std::uint64_t>& durations) {
  std::string out;
  for (const std::uint64_t n : durations) {
    if (!out.empty()) out += ' ';
    out += std::to_string(n);
  }
  return out;
}

std::vector<std::uint64_t> durations_of(std::string_view text) {
  std::vector<std::uint64_t> out;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at != end) {
    std::uint64_t n = 0;
    const auto [next, error] = std::from_chars(at, end, n);
    // "3 0 12" gives {3, 0, 12}, and "3 " gives {3}. "3,4", " 3" and "3  4" all give {}.
    if (error != std::errc() || (next != end && *next != ' ')) return {};
    out.push_back(n);
    at = next == end ? end : next + 1;
  }
  return out;
}

}  // namespace chati::service
