#pragma once

#include <string>
#include <string_view>

namespace chati::service {

// An operator's password as the bank keeps it: Argon2id (libsodium's crypto_pwhash_str, its
// interactive limits), salted, in the self-describing "$argon2id$..." form. Throws
// std::runtime_error when the library cannot start or runs out of memory.
std::string hash_password(std::string_view password);

// Whether `password` is the one `hash` was made from; false for a hash of another form.
bool password_matches(std::string_view hash, std::string_view password);

}  // namespace chati::service
