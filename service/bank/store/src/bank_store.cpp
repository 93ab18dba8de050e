/*
 * Picks the PostgreSQL or SQLite bank reader and edit by the location's kind; a database gets the
 * URL text, a file its path.
 */
#include "store/bank_store.h"

#include "postgres/bank.h"
#include "sqlite/bank.h"

namespace chati::service {

std::unique_ptr<bank_reader> open_bank_reader(const bank_location& bank) {
  if (bank.is_database()) return open_postgresql_bank_reader(bank.text());
  return open_sqlite_bank_reader(bank.file());
}

std::unique_ptr<bank_edit> begin_bank_edit(const bank_location& bank) {
  if (bank.is_database()) return begin_postgresql_bank_edit(bank.text());
  return begin_sqlite_bank_edit(bank.file());
}

}  // namespace chati::service
