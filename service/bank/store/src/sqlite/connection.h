#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/bank_errors.h"

namespace chati::service {

struct sqlite_closer {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct sqlite_finalizer {
  void operator()(sqlite3_stmt* st) const { sqlite3_finalize(st); }
};
using sqlite_connection = std::unique_ptr<sqlite3, sqlite_closer>;

// Opens a database file with SQLITE_OPEN_* `flags`. Throws std::runtime_error with SQLite's
// message when it fails.
sqlite_connection sqlite_open(const std::filesystem::path& file, int flags);

// Runs SQL (one or more statements, no parameters). Throws std::runtime_error with SQLite's
// message when it fails.
void sqlite_exec(sqlite3* db, std::string_view sql);

// The first column of the first row of a query (a count, a pragma); throws when there is no row.
std::int64_t sqlite_number(sqlite3* db, std::string_view sql);

// A statement parameter: text, bound without a copy (it must outlive the step that uses it), or
// a number.
class sqlite_param {
 public:
  sqlite_param(const std::string& text) : sqlite_param(std::string_view(text)) {}
  sqlite_param(std::string_view text)
      : text_(text.data() ? text.data() : ""), length_(text.size()) {}
  sqlite_param(const char* text) : sqlite_param(std::string_view(text)) {}
  sqlite_param(std::int64_t number) : number_(number) {}
  void bind(sqlite3_stmt* st, int index) const;

 private:
  const char* text_ = nullptr;  // null for a number
  std::size_t length_ = 0;
  std::int64_t number_ = 0;
};

// A prepared statement on a connection that outlives it. Each run binds its parameters (?1, ?2,
// ...) and steps through the rows; a column read stays valid until the next step.
class sqlite_statement {
 public:
  sqlite_statement() = default;
  sqlite_statement(sqlite3* db, std::string_view sql);

  // Binds `params` to ?1, ?2, ... and starts the statement afresh.
  sqlite_statement& bind(std::initializer_list<sqlite_param> params);
  // Steps to the next row: false at the end, where the statement is reset. Throws
  // std::runtime_error (and resets) when the step fails.
  bool step();
  // Binds and runs a statement that returns no rows.
  void run(std::initializer_list<sqlite_param> params = {});
  // Ends a run before its last row, so that the statement holds no lock.
  void reset();

  std::string_view text(int col) const;
  std::int64_t integer(int col) const;
  bool is_null(int col) const;

  explicit operator bool() const { return st_ != nullptr; }

 private:
  sqlite3* db_ = nullptr;
  std::unique_ptr<sqlite3_stmt, sqlite_finalizer> st_;
};

// A transaction as a scope: rolled back unless committed. An immediate one takes the write lock
// at once, so that two writers wait for each other at the start instead of failing midway; a
// deferred one reads one state of the database.
class sqlite_transaction {
 public:
  enum class kind { immediate, deferred };
  explicit sqlite_transaction(sqlite3* db, kind k = kind::immediate);
  ~sqlite_transaction();
  sqlite_transaction(const sqlite_transaction&) = delete;
  sqlite_transaction& operator=(const sqlite_transaction&) = delete;
  void commit();

 private:
  sqlite3* db_;
  bool open_ = false;
};

// Runs a store's `work`, naming the bank in what it throws, like every other error of a bank
// (the error keeps its kind).
template <typename Work>
auto sqlite_guarded(const std::filesystem::path& bank, Work work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::runtime_error& e) {
    rethrow_with_context(e, "bank " + bank.string() + ": ");
  }
}

}  // namespace chati::service
