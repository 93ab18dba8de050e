#pragma once

#include <memory>
#include <string_view>

#include "store/bank_store.h"

namespace chati::service {

// The bank kinds behind open_bank_reader and begin_bank_edit for a postgresql:// URL.
//
// The reader reads the whole bank in one snapshot at start-up, then the change log from the
// position that snapshot included. It LISTENs for a prompt wake-up and polls as well, since a
// standby delivers no notifications. When the database goes away it throws bank_unavailable and
// connects again on the next call (the caller waits between calls), going on from any position.
std::unique_ptr<bank_reader> open_postgresql_bank_reader(std::string_view url);

// One transaction; creates the bank's tables on first use. Only one edit at a time changes the
// bank: a second waits until the first commits or rolls back.
std::unique_ptr<bank_edit> begin_postgresql_bank_edit(std::string_view url);

}  // namespace chati::service
