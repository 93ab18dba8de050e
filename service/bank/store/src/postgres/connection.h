#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/bank_errors.h"

namespace chati::service {

struct pg_finisher {
  void operator()(PGconn* c) const { PQfinish(c); }
};
struct pg_clearer {
  void operator()(PGresult* r) const { PQclear(r); }
};
using pg_connection = std::unique_ptr<PGconn, pg_finisher>;
using pg_result = std::unique_ptr<PGresult, pg_clearer>;

// The bank as logs and /healthz show it: "postgresql://USER@HOST:PORT/DATABASE", only those parts
// of the URL, whatever else it holds.
std::string url_without_password(std::string_view url);

// Connects to a postgresql:// URL. Throws bank_unavailable naming the bank when it fails.
pg_connection pg_connect(std::string_view url);

// Why a command failed, in one line: the server's error, or that the connection was lost (with the
// server's last word, such as that it is shutting down).
std::string pg_error_text(PGconn* conn, const PGresult* result);

// True while the connection to the server is up as far as libpq knows.
bool pg_connected(PGconn* conn);

// A query parameter: text sent as is (binary format, so no copy and no terminator needed) or a
// number sent as text.
class pg_param {
 public:
  pg_param(const std::string& text) : pg_param(std::string_view(text)) {}
  pg_param(std::string_view text)
      : data_(text.data() ? text.data() : ""), length_(static_cast<int>(text.size())), format_(1) {}
  pg_param(std::int64_t number)
      : number_(std::to_string(number)), data_(nullptr), length_(0), format_(0) {}
  const char* data() const { return data_ ? data_ : number_.c_str(); }
  int length() const { return length_; }
  int format() const { return format_; }

 private:
  std::string number_;
  const char* data_;
  int length_;
  int format_;
};

// Runs SQL (one or more statements, no parameters). Throws std::runtime_error with the server's
// message when it fails.
pg_result pg_exec(PGconn* conn, const char* sql);
// Prepares a statement under `name` for pg_run.
void pg_prepare(PGconn* conn, const char* name, const char* sql);
// Runs a prepared statement; results come back as text. Throws like pg_exec.
pg_result pg_run(PGconn* conn, const char* name, std::initializer_list<pg_param> params);

std::string_view pg_text(const PGresult* r, int row, int col);
std::int64_t pg_int(const PGresult* r, int row, int col);

// A transaction as a scope: rolled back unless committed. `begin` may ask for an isolation level.
class pg_transaction {
 public:
  explicit pg_transaction(PGconn* conn, const char* begin = "BEGIN");
  ~pg_transaction();
  pg_transaction(const pg_transaction&) = delete;
  pg_transaction& operator=(const pg_transaction&) = delete;
  void commit();

 private:
  PGconn* conn_;
  bool open_ = false;
};

// Rolls back what the connection began, if anything; errors are left unsaid (the caller is
// already reporting one).
void pg_rollback_quietly(PGconn* conn);

// Runs a store's `work` on `conn`, naming the bank (`described`) in what it throws: a lost
// connection is the bank being away (bank_unavailable, which callers retry); after any other
// error what `work` began is rolled back.
template <typename Work>
auto pg_guarded(PGconn* conn, const std::string& described, Work work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::runtime_error& e) {
    const bool lost = !pg_connected(conn);
    if (!lost) pg_rollback_quietly(conn);
    const std::string message = "bank " + described + ": " + e.what();
    if (lost) throw bank_unavailable(message);
    throw std::runtime_error(message);
  }
}

}  // namespace chati::service
