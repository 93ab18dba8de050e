#pragma once

#include <filesystem>
#include <memory>

#include "store/bank_store.h"

namespace chati::service {

// The bank kinds behind open_bank_reader and begin_bank_edit for a SQLite file. The reader polls
// the file's data version, which changes when another connection commits. An edit holds the
// file's write lock from its start to its end.
std::unique_ptr<bank_reader> open_sqlite_bank_reader(const std::filesystem::path& bank);
std::unique_ptr<bank_edit> begin_sqlite_bank_edit(const std::filesystem::path& bank);

}  // namespace chati::service
