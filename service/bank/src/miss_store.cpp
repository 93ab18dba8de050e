#include "bank/miss_store.h"
#include "bank/operator_store.h"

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

}  // namespace chati::service
