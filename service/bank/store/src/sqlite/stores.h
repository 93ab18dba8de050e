#pragma once

#include <filesystem>
#include <memory>

#include "sqlite/connection.h"
#include "store/miss_store.h"
#include "store/operator_store.h"
#include "store/question_store.h"
#include "store/traffic_store.h"

namespace chati::service {

// The unanswered questions, and the console's operators and audit, in a SQLite bank's own file.
// Both refuse a file that is not there: a bank is made by an import.
std::unique_ptr<miss_store> open_sqlite_miss_store(const std::filesystem::path& bank);
std::unique_ptr<operator_store> open_sqlite_operator_store(const std::filesystem::path& bank);
std::unique_ptr<question_store> open_sqlite_question_store(const std::filesystem::path& bank);
// The servers' traffic by hour, table `traffic_hour` of the bank file.
std::unique_ptr<traffic_store> open_sqlite_traffic_store(const std::filesystem::path& bank);

// Opens an existing bank file for writing; throws std::runtime_error naming it when missing.
sqlite_connection open_existing_bank_file(const std::filesystem::path& bank);

}  // namespace chati::service
