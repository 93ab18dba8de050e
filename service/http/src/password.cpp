#include "http/password.h"

#include <sodium.h>

#include <mutex>
#include <stdexcept>

namespace chati::service {
namespace {

void start_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

// One hash at a time in the process: each takes a core and 64 MiB for a tenth of a second, and
// two operators signing in at once on a two-core machine would otherwise take both cores from
// the students' loops. A sign-in waits for the one before it instead.
std::mutex& hashing() {
  static std::mutex one_at_a_time;
  return one_at_a_time;
}

}  // namespace

std::string hash_password(std::string_view password) {
  if (password.size() > max_password_bytes) throw password_too_long();
  start_sodium();
  char hash[crypto_pwhash_STRBYTES];
  const std::lock_guard hashing_now(hashing());
  if (crypto_pwhash_str_alg(hash, password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0) {
    throw std::runtime_error("out of memory hashing a password");
  }
  return hash;
}

bool password_matches(std::string_view hash, std::string_view password) {
  if (password.size() > max_password_bytes) return false;
  start_sodium();
  const std::string terminated(hash);  // crypto_pwhash_str_verify reads a C string
  const std::lock_guard hashing_now(hashing());
  return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

}  // namespace chati::service
