#include "store/bank_store.h"

#include "postgres/bank.h"
#include "postgres/connection.h"
#include "sqlite/bank.h"

namespace chati::service {

std::unique_ptr<bank_reader> open_bank_reader(std::string_view bank) {
  if (is_postgresql_url(bank)) return open_postgresql_bank_reader(bank);
  return open_sqlite_bank_reader(std::filesystem::path(bank));
}

std::unique_ptr<bank_edit> begin_bank_edit(std::string_view bank) {
  if (is_postgresql_url(bank)) return begin_postgresql_bank_edit(bank);
  return begin_sqlite_bank_edit(std::filesystem::path(bank));
}

}  // namespace chati::service
