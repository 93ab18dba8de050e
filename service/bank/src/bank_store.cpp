#include "bank/bank_store.h"

#include <stdexcept>

#include "sqlite_bank.h"

namespace chati::service {
namespace {

bool is_postgresql_url(std::string_view bank) {
  return bank.starts_with("postgresql://") || bank.starts_with("postgres://");
}

}  // namespace

std::unique_ptr<bank_reader> open_bank_reader(std::string_view bank) {
  if (is_postgresql_url(bank)) throw std::runtime_error("PostgreSQL banks are not built in yet");
  return open_sqlite_bank_reader(std::filesystem::path(bank));
}

std::unique_ptr<bank_edit> begin_bank_edit(std::string_view bank) {
  if (is_postgresql_url(bank)) throw std::runtime_error("PostgreSQL banks are not built in yet");
  return begin_sqlite_bank_edit(std::filesystem::path(bank));
}

}  // namespace chati::service
