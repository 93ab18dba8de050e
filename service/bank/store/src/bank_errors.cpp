/*
 * Rethrows a runtime error with a context prefix, keeping its kind when it is bank_unavailable or
 * change_log_gap.
 */
#include "store/bank_errors.h"

namespace chati::service {

void rethrow_with_context(const std::runtime_error& e, const std::string& context) {
  const std::string message = context + e.what();
  if (dynamic_cast<const bank_unavailable*>(&e)) throw bank_unavailable(message);
  if (dynamic_cast<const change_log_gap*>(&e)) throw change_log_gap(message);
  throw std::runtime_error(message);
}

}  // namespace chati::service
