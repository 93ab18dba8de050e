#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "http/password.h"

namespace chati::service {

// What the server and its hashing process say over their socket pair, one datagram each way (a
// SOCK_SEQPACKET socket keeps each message whole). A request is its kind, the length of the hash
// (one byte), the hash and the password; a reply is its kind and, for a hash, the hash.
enum class password_request_kind : char { hash = 'h', match = 'm' };
enum class password_reply_kind : char { hashed = 'h', matches = 'y', differs = 'n', failed = 'e' };

// Longer than any hash crypto_pwhash_str makes (128 bytes with its terminator).
constexpr std::size_t max_hash_bytes = 255;
constexpr std::size_t max_password_request_bytes = 2 + max_hash_bytes + max_password_bytes;
constexpr std::size_t max_password_reply_bytes = 1 + max_hash_bytes;

struct password_request {
  password_request_kind kind;
  std::string_view hash;  // empty for a hash request
  std::string_view password;
};

struct password_reply {
  password_reply_kind kind;
  std::string hash;  // for `hashed` only
};

// The message of a request whose hash and password are within their bounds.
std::string encode(const password_request& request);
std::string encode(const password_reply& reply);
// A message read back; nothing when it is not one of that form (its parts view `message`).
std::optional<password_request> decode_password_request(std::string_view message);
std::optional<password_reply> decode_password_reply(std::string_view message);

}  // namespace chati::service
