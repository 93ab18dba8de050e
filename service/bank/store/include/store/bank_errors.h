#pragma once

#include <stdexcept>
#include <string>

namespace chati::service {

// Thrown when the bank's database cannot be reached (e.g. PostgreSQL down): the caller keeps
// what it has and retries later.
struct bank_unavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Thrown by a reader when the change log no longer leads from the position asked for to the bank's
// present state (entries after it were trimmed, or the bank file was replaced): the caller reads
// the bank whole again.
struct change_log_gap : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `e` again, of the same kind, with `context` (such as "bank URL: ") before its message.
[[noreturn]] void rethrow_with_context(const std::runtime_error& e, const std::string& context);

}  // namespace chati::service
