/*
 * Reads "host:port" text into a listen_address and writes one back, bracketing IPv6 hosts both
 * ways: "[::1]:8080" gives host "::1" and port 8080, while "::1:8080" is refused.
 */
#include "http/listen_address.h"

#include <charconv>

namespace chati::service {

std::optional<listen_address> parse_listen_address(std::string_view text) {
  // The last colon splits off the port, so a bracketed IPv6 host keeps its own colons.
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs brackets to tell it from the port
  }
  if (host.empty() || port_text.empty() || port_text.size() > 5) return std::nullopt;
  int port = 0;
  const auto [end, error] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole port text must be digits within 0 to 65535: "80x" stops early and "-1" is below
  // zero, so both are refused; port 0 is accepted.
  if (error != std::errc{} || end != port_text.data() + port_text.size() || port < 0 ||
      port > 65535) {
    return std::nullopt;
  }
  return listen_address{std::string(host), port};
}

std::string to_string(const listen_address& address) {
  // A host with a colon is taken for IPv6 and bracketed, so the text parses back to the same
  // address.
  const bool ipv6 = address.host.find(':') != std::string::npos;
  return (ipv6 ? "[" + address.host + "]" : address.host) + ":" + std::to_string(address.port);
}

}  // namespace chati::service
