#include "store/miss_store.h"
#include "store/operator_store.h"
#include "store/question_store.h"

#include <filesystem>

#include "postgres/connection.h"
#include "postgres/stores.h"
#include "sqlite/stores.h"

namespace chati::service {

std::unique_ptr<miss_store> open_miss_store(std::string_view bank) {
  if (is_postgresql_url(bank)) return open_postgresql_miss_store(bank);
  return open_sqlite_miss_store(std::filesystem::path(bank));
}

std::unique_ptr<operator_store> open_operator_store(std::string_view bank) {
  if (is_postgresql_url(bank)) return open_postgresql_operator_store(bank);
  return open_sqlite_operator_store(std::filesystem::path(bank));
}

std::unique_ptr<question_store> open_question_store(std::string_view bank) {
  if (is_postgresql_url(bank)) return open_postgresql_question_store(bank);
  return open_sqlite_question_store(std::filesystem::path(bank));
}

}  // namespace chati::service
