/*
 * Digests a question's compared form with 64-bit XXH3, kept as a signed integer.
 */
#include <xxhash.h>

#include "store/operator_store.h"

namespace chati::service {

std::int64_t audit_question_key(std::string_view query_key) {
  return static_cast<std::int64_t>(XXH3_64bits(query_key.data(), query_key.size()));
}

}  // namespace chati::service
