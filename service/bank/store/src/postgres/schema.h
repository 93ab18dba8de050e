#pragma once

#include <libpq-fe.h>

namespace chati::service {

// The version of the tables below; a bank records the one it was made with.
inline constexpr int postgres_schema_version = 4;

// The highest change-log position ever trimmed, as an SQL expression: 0 when nothing was, or the
// bank predates trimming (read through to_jsonb, which names no column, so that one statement
// serves banks of either version, also one upgraded while a reader is connected).
inline constexpr const char* trimmed_through_sql =
    "(SELECT coalesce((to_jsonb(b) ->> 'change_log_trimmed_through')::bigint, 0) FROM chati_bank "
    "b)";

// The channel the change-log trigger announces a change on.
inline constexpr const char* change_channel = "chati_bank_change";

// Inside the caller's transaction: creates the bank's tables on first use, upgrades those of an
// older version, rewrites the
// normalised questions when they were made with older rules, and refuses a bank made by a newer
// version. Throws std::runtime_error.
void prepare_schema_for_writing(PGconn* conn);

// Inside the caller's transaction, at its end: deletes the change-log entries older than the
// retention and records the highest position deleted.
void trim_change_log(PGconn* conn);

// The normalising rules the bank's questions were stored with; throws std::runtime_error when
// the database holds no bank or one of a newer version.
int stored_normalizer_version(PGconn* conn);

}  // namespace chati::service
