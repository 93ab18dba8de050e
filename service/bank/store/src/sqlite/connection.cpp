#include "sqlite/connection.h"

#include <stdexcept>

namespace chati::service {

sqlite_connection sqlite_open(const std::filesystem::path& file, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
  sqlite_connection db(raw);
  if (rc != SQLITE_OK) throw std::runtime_error(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
  return db;
}

void sqlite_exec(sqlite3* db, std::string_view sql) {
  const std::string terminated(sql);
  char* err = nullptr;
  if (sqlite3_exec(db, terminated.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw std::runtime_error(message);
  }
}

std::int64_t sqlite_number(sqlite3* db, std::string_view sql) {
  sqlite_statement st(db, sql);
  if (!st.step()) throw std::runtime_error("no row from " + std::string(sql));
  const std::int64_t n = st.integer(0);
  st.reset();
  return n;
}

void sqlite_param::bind(sqlite3_stmt* st, int index) const {
  if (text_) {
    sqlite3_bind_text64(st, index, text_, length_, SQLITE_STATIC, SQLITE_UTF8);
  } else {
    sqlite3_bind_int64(st, index, number_);
  }
}

sqlite_statement::sqlite_statement(sqlite3* db, std::string_view sql) : db_(db) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  st_.reset(st);
}

sqlite_statement& sqlite_statement::bind(std::initializer_list<sqlite_param> params) {
  sqlite3_reset(st_.get());
  int index = 1;
  for (const sqlite_param& p : params) p.bind(st_.get(), index++);
  return *this;
}

bool sqlite_statement::step() {
  const int rc = sqlite3_step(st_.get());
  if (rc == SQLITE_ROW) return true;
  sqlite3_reset(st_.get());
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  return false;
}

void sqlite_statement::run(std::initializer_list<sqlite_param> params) {
  bind(params);
  while (step()) {
  }
}

void sqlite_statement::reset() { sqlite3_reset(st_.get()); }

std::string_view sqlite_statement::text(int col) const {
  // The text first, then its length, as sqlite3_column_bytes requires.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_.get(), col));
  return {p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st_.get(), col))};
}

std::int64_t sqlite_statement::integer(int col) const {
  return sqlite3_column_int64(st_.get(), col);
}

bool sqlite_statement::is_null(int col) const {
  return sqlite3_column_type(st_.get(), col) == SQLITE_NULL;
}

sqlite_transaction::sqlite_transaction(sqlite3* db, kind k) : db_(db) {
  sqlite_exec(db_, k == kind::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = true;
}

sqlite_transaction::~sqlite_transaction() {
  if (!open_) return;
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  // A write that failed midway (a full disk while the page cache spilled to the file) ends the
  // transaction without undoing it: SQLite leaves its journal for whoever next reads the file,
  // and the file stays torn until then (a copy taken meanwhile is damaged). A read plays the
  // journal back now, before the connection closes.
  sqlite3_exec(db_, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
}

void sqlite_transaction::commit() {
  sqlite_exec(db_, "COMMIT");
  open_ = false;
}

}  // namespace chati::service
