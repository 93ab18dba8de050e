#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "question/question.h"

#include "store/bank_location.h"

namespace chati::service {

// The bank's questions read one at a time by their id, as the bank holds them now (not as an
// index last saw them): what the console shows before and after an edit.
class question_store {
 public:
  virtual ~question_store() = default;
  virtual std::optional<question_row> find(std::int64_t id) = 0;
};

// On a database, the primary. Throws bank_unavailable when the database cannot be reached,
// std::runtime_error with a message fit for the user otherwise.
std::unique_ptr<question_store> open_question_store(const bank_location& bank);

}  // namespace chati::service
