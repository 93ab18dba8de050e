#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/bank_location.h"

namespace chati::service {

// A PostgreSQL bank is backed up by PostgreSQL's own tool: the message gives the pg_dump command
// for the bank's database.
class backup_by_pg_dump : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a backup holds.
struct backup_summary {
  std::int64_t questions = 0;
  std::uintmax_t bytes = 0;
};

// Copies a SQLite bank file to `file` with SQLite's online backup: one consistent state of the
// bank while servers read it and imports write it (an import in progress is wholly absent, one
// committed wholly in). The copy is written beside `file` and renamed over it when whole, so
// `file` is never half written. It is a bank of its own: servers open it as it is, and it is given
// an identity of its own, so that a server following the original takes it for another bank when
// it is moved in. Throws backup_by_pg_dump for a database, std::runtime_error with a
// message fit for the user otherwise.
backup_summary back_up_bank(const bank_location& bank, const std::filesystem::path& file);

// The pg_dump command that backs up a PostgreSQL bank to `file` (custom format, on the database
// the URL names), as back_up_bank's message gives it. The bank must be a database.
std::string pg_dump_command(const bank_location& bank, const std::filesystem::path& file);

}  // namespace chati::service
