#pragma once

#include <filesystem>
#include <memory>

#include "bank/miss_store.h"
#include "bank/operator_store.h"

namespace chati::service {

// The unanswered questions, and the console's operators and audit, in a SQLite bank's own file.
std::unique_ptr<miss_store> open_sqlite_miss_store(const std::filesystem::path& bank);
std::unique_ptr<operator_store> open_sqlite_operator_store(const std::filesystem::path& bank);

}  // namespace chati::service
