#include <xxhash.h>

#include "store/operator_store.h"

namespace chati::service {

std::int64_t audit_question_key(std::string_view compared_form) {
  return static_cast<std::int64_t>(XXH3_64bits(compared_form.data(), compared_form.size()));
}

}  // namespace chati::service
