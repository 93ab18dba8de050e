#pragma once

#include <libpq-fe.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

namespace chati::service {

// The fields of one row of a binary COPY whose first column is a bigint and the others text.
// The texts are valid during the call only.
inline constexpr int copy_text_columns = 5;
using copy_row = std::function<void(std::int64_t first,
                                    const std::array<std::string_view, copy_text_columns>& texts)>;

// Runs `COPY (query) TO STDOUT (FORMAT binary)` for a query selecting a bigint and
// copy_text_columns texts, none NULL, and calls `row` for each row as it arrives. The binary
// format spares the server and us escaping every text. Throws std::runtime_error.
void copy_rows(PGconn* conn, std::string_view query, const copy_row& row);

}  // namespace chati::service
