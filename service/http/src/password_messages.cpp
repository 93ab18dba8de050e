/*
 * Turns password requests and replies into the single datagrams the server and its hashing process
 * exchange, and reads them back. Decoding checks the shape and bounds described in the header and
 * returns views into the message, so a decoded request lives only as long as its buffer.
 */
#include "password_messages.h"

namespace chati::service {

std::string encode(const password_request& request) {
  std::string out(1, static_cast<char>(request.kind));
  // One byte holds up to 255, which is max_hash_bytes; the password needs no length because it
  // runs to the end of the datagram.
  out += static_cast<char>(static_cast<unsigned char>(request.hash.size()));
  out += request.hash;
  out += request.password;
  return out;
}

std::string encode(const password_reply& reply) {
  return static_cast<char>(reply.kind) + reply.hash;
}

std::optional<password_request> decode_password_request(std::string_view message) {
  if (message.size() < 2 || message.size() > max_password_request_bytes) return std::nullopt;
  const auto kind = static_cast<password_request_kind>(message[0]);
  const std::size_t hash_size = static_cast<unsigned char>(message[1]);
  if (kind != password_request_kind::hash && kind != password_request_kind::match)
    return std::nullopt;
  // Keeps the subtraction below from running past the end: a 10-byte message whose length byte
  // says 20 is refused.
  if (message.size() - 2 < hash_size) return std::nullopt;
  const std::string_view password = message.substr(2 + hash_size);
  if (password.size() > max_password_bytes) return std::nullopt;
  return password_request{kind, message.substr(2, hash_size), password};
}

std::optional<password_reply> decode_password_reply(std::string_view message) {
  if (message.empty() || message.size() > max_password_reply_bytes) return std::nullopt;
  const auto kind = static_cast<password_reply_kind>(message[0]);
  switch (kind) {
    case password_reply_kind::hashed:
      // A hashed reply must carry a hash, while the other kinds must carry nothing.
      if (message.size() == 1) return std::nullopt;
      return password_reply{kind, std::string(message.substr(1))};
    case password_reply_kind::matches:
    case password_reply_kind::differs:
    case password_reply_kind::failed:
      if (message.size() != 1) return std::nullopt;
      return password_reply{kind, {}};
  }
  return std::nullopt;
}

}  // namespace chati::service
