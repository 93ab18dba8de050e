#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace chati::service {

// The longest password hashed: longer than the sign-in form (4 KiB before sign-in) can carry.
constexpr std::size_t max_password_bytes = 4096;

// A password longer than max_password_bytes.
class password_too_long : public std::length_error {
 public:
  password_too_long() : std::length_error("a password of more than 4096 bytes") {}
};

// An operator's password as the bank keeps it: Argon2id (libsodium's crypto_pwhash_str, its
// interactive limits), salted, in the self-describing "$argon2id$..." form. Throws
// password_too_long past the bound, std::runtime_error when the library cannot start or runs out
// of memory.
std::string hash_password(std::string_view password);

// Whether `password` is the one `hash` was made from; false for a hash of another form, and for a
// password past max_password_bytes (no operator's: hash_password refuses it).
bool password_matches(std::string_view hash, std::string_view password);

}  // namespace chati::service
