#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace chati::service {

// An address, or a network of them written ADDR/PREFIX.
struct address_network {
  boost::asio::ip::address base;
  unsigned prefix = 0;  // leading bits that must match; 32 or 128 for one address
};

// "ADDR" or "ADDR/PREFIX" (IPv4 or IPv6); nothing when it is neither.
std::optional<address_network> parse_address_network(std::string_view text);

// The proxies (nginx in front) whose word on the client's address is taken: requests from
// them carry the client's address in X-Forwarded-For or X-Real-IP. Anyone else could write
// those headers, so from anyone else they are ignored.
class trusted_proxies {
 public:
  trusted_proxies() = default;
  explicit trusted_proxies(std::vector<address_network> networks)
      : networks_(std::move(networks)) {}

  bool trusts(const boost::asio::ip::address& address) const;
  bool empty() const { return networks_.empty(); }

 private:
  std::vector<address_network> networks_;
};

// The address a request came from, for limits and throttles per client. It is the peer's own
// unless the peer is a trusted proxy; then it is the right-most address of X-Forwarded-For
// that is not a trusted proxy itself (each proxy appends the address it was reached from, so
// what lies left of an untrusted one may be made up), or X-Real-IP when X-Forwarded-For is
// missing. An IPv4 address written as IPv6 (::ffff:a.b.c.d) comes back as IPv4.
boost::asio::ip::address client_address(const boost::asio::ip::address& peer,
                                        std::string_view forwarded_for, std::string_view real_ip,
                                        const trusted_proxies& proxies);

}  // namespace chati::service
