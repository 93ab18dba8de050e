/*
 * Works out a request's client address, believing X-Forwarded-For or X-Real-IP only when the
 * connecting peer lies in a configured trusted network. IPv4-mapped IPv6 addresses are turned into
 * plain IPv4 before any comparison. Networks are parsed from "address/prefix" text. The forwarded
 * chain is walked from its right end.
 */
#include "http/client_address.h"

#include <charconv>
#include <string>

#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>

namespace chati::service {
namespace {

namespace ip = boost::asio::ip;

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

ip::address unmapped(const ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return ip::make_address_v4(ip::v4_mapped, address.to_v6());
  return address;
}

// One address as a proxy writes it: bare, or with a port ("a.b.c.d:port", "[v6]:port").
std::optional<ip::address> parse_forwarded(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    text = text.substr(1, close - 1);
  } else if (text.find(':') == text.rfind(':')) {
    text = text.substr(0, text.find(':'));  // IPv4 with a port, or without one
  }
  boost::system::error_code error;
  const auto address = ip::make_address(std::string(text), error);
  if (error) return std::nullopt;
  return unmapped(address);
}

}  // namespace

std::optional<address_network> parse_address_network(std::string_view text) {
  const auto slash = text.find('/');
  boost::system::error_code error;
  const auto base = ip::make_address(std::string(text.substr(0, slash)), error);
  if (error) return std::nullopt;
  // Without a slash the prefix is the full width, which is a single host.
  const unsigned most = base.is_v4() ? 32 : 128;
  unsigned prefix = most;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    const auto [end, failure] =
        std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (failure != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
        prefix > most)
      return std::nullopt;
  }
  return address_network{base, prefix};
}

bool trusted_proxies::trusts(const ip::address& given) const {
  const ip::address address = unmapped(given);
  for (const address_network& network : networks_) {
    // A network matches only addresses of its own family.
    if (network.base.is_v4() != address.is_v4()) continue;
    const auto prefix = static_cast<unsigned short>(network.prefix);
    const bool inside = address.is_v4()
                            ? ip::network_v4(address.to_v4(), prefix).canonical() ==
                                  ip::network_v4(network.base.to_v4(), prefix).canonical()
                            : ip::network_v6(address.to_v6(), prefix).canonical() ==
                                  ip::network_v6(network.base.to_v6(), prefix).canonical();
    if (inside) return true;
  }
  return false;
}

ip::address client_address(const ip::address& peer, std::string_view forwarded_for,
                           std::string_view real_ip, const trusted_proxies& proxies) {
  ip::address client = unmapped(peer);
  // The headers of a peer outside the trusted networks are ignored.
  if (proxies.empty() || !proxies.trusts(client)) return client;
  // X-Real-IP is consulted only when X-Forwarded-For is blank; if it doesn't parse, the peer stays
  // the answer.
  if (trimmed(forwarded_for).empty()) {
    const auto real = parse_forwarded(real_ip);
    return real ? *real : client;
  }
  // From the right: each hop is believed only while the one that wrote it is trusted.
  while (!forwarded_for.empty()) {
    const auto comma = forwarded_for.rfind(',');
    const std::string_view entry =
        comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1);
    forwarded_for =
        comma == std::string_view::npos ? std::string_view{} : forwarded_for.substr(0, comma);
    const auto hop = parse_forwarded(entry);
    if (!hop) break;
    client = *hop;
    if (!proxies.trusts(client)) break;
  }
  return client;
}

}  // namespace chati::service
