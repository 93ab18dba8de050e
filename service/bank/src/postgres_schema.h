#pragma once

#include <libpq-fe.h>

namespace chati::service {

// The version of the tables below; a bank records the one it was made with.
inline constexpr int postgres_schema_version = 1;

// The channel the change-log trigger announces a change on.
inline constexpr const char* change_channel = "chati_bank_change";

// Inside the caller's transaction: creates the bank's tables on first use, rewrites the
// normalised questions when they were made with older rules, and refuses a bank made by a newer
// version. Throws std::runtime_error.
void prepare_schema_for_writing(PGconn* conn);

// The normalising rules the bank's questions were stored with; throws std::runtime_error when
// the database holds no bank or one of a newer version.
int stored_normalizer_version(PGconn* conn);

}  // namespace chati::service
