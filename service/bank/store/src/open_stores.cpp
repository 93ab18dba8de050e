/*
 * Opens the miss, operator, question and traffic stores, each on PostgreSQL when the bank location
 * is a database URL and on SQLite otherwise. A database store gets the whole URL text, a SQLite
 * store the bank's file path.
 */
#include "store/miss_store.h"
#include "store/operator_store.h"
#include "store/question_store.h"
#include "store/traffic_store.h"

#include <filesystem>

#include "postgres/stores.h"
#include "sqlite/stores.h"

namespace chati::service {

std::unique_ptr<miss_store> open_miss_store(const bank_location& bank) {
  // The text passed here keeps any password in the URL; only bank_location::shown() strips it, for
  // display.
  if (bank.is_database()) return open_postgresql_miss_store(bank.text());
  return open_sqlite_miss_store(bank.file());
}

std::unique_ptr<operator_store> open_operator_store(const bank_location& bank) {
  if (bank.is_database()) return open_postgresql_operator_store(bank.text());
  return open_sqlite_operator_store(bank.file());
}

std::unique_ptr<question_store> open_question_store(const bank_location& bank) {
  if (bank.is_database()) return open_postgresql_question_store(bank.text());
  return open_sqlite_question_store(bank.file());
}

std::unique_ptr<traffic_store> open_traffic_store(const bank_location& bank) {
  if (bank.is_database()) return open_postgresql_traffic_store(bank.text());
  return open_sqlite_traffic_store(bank.file());
}

}  // namespace chati::service
