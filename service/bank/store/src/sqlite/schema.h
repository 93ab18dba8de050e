#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "sqlite/connection.h"

namespace chati::service {

// The layout of the bank file's tables; a bank records the one it was made with. Version 1 had
// the question table alone; version 2 adds the change log that running servers follow, filled by
// triggers so that every way of changing a question is recorded; version 3 keeps one entry a
// question (the newest: a reader reads the question's content now, so older entries tell it
// nothing more), stamps entries with the time they were written so that edits can trim old ones,
// and records the highest position trimmed; version 4 adds the questions the bank could not
// answer, counted by the servers, and the console's operators with the audit of their changes;
// version 5 marks the audit entries that change a question with it, so that its history is found
// by an index.
inline constexpr int sqlite_schema_version = 5;

// The index that keeps one row for each normalised question and answer; an import adding many
// rows builds it anew at its end (sqlite/bank.cpp).
inline constexpr const char* question_key_index =
    "CREATE UNIQUE INDEX question_norm_answer ON question(norm, answer)";

// Opens an existing bank file for reading; a bank without a change log gets one when the file
// can be written. Throws std::runtime_error with a message fit for the user when the file is
// missing, unreadable, not a question bank or one of a newer layout.
sqlite_connection open_bank_file_for_reading(const std::filesystem::path& bank);

// Opens a bank file for writing, creating the file and its tables when there is no file yet (the
// directory must exist), upgrading older layouts and rewriting the normalised questions of a bank
// made with older rules. Throws std::runtime_error like open_bank_file_for_reading.
sqlite_connection open_bank_file_for_writing(const std::filesystem::path& bank);

// Whether the stored normalised questions follow today's rules (else a reader normalises anew).
bool has_current_norms(sqlite3* db);

// Whether the bank records its changes (banks made before the change log do not until they are
// opened for writing).
bool has_change_log(sqlite3* db);

// The random id the bank was made with ("" for a bank not edited since versions that keep one).
std::string bank_id(sqlite3* db);

// The question and time of the change-log entry at `position` ("start" for 0), or "" when the log
// holds none there.
std::string change_log_mark(sqlite3* db, std::int64_t position);

// The highest change-log position ever trimmed: 0 when nothing was, or the bank predates trimming.
std::int64_t change_log_trimmed_through(sqlite3* db);

// Inside the caller's transaction: deletes the change-log entries older than the retention and
// records the highest position deleted. The bank must be of the current layout (opened for
// writing).
void trim_change_log(sqlite3* db);

}  // namespace chati::service
