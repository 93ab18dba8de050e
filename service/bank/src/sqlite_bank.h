#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "bank/bank_store.h"

namespace chati::service {

// The bank kinds behind open_bank_reader and begin_bank_edit for a SQLite file. The reader polls
// the file's data version, which changes when another connection commits.
std::unique_ptr<bank_reader> open_sqlite_bank_reader(const std::filesystem::path& bank);
std::unique_ptr<bank_edit> begin_sqlite_bank_edit(const std::filesystem::path& bank);

}  // namespace chati::service
