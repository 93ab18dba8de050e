/*
 * Wraps libpq: connecting with set defaults, running plain and prepared statements, reading
 * fields, and a transaction that rolls back when it ends uncommitted. Every statement helper
 * passes its result through check, which throws std::runtime_error with the server's message,
 * trailing spaces and newlines cut. Bank URLs shown in errors go through url_without_password
 * first.
 */
#include "postgres/connection.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace chati::service {
namespace {

std::string trimmed_message(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A null result takes the connection's message instead of the result's; any status but the two
// success ones throws.
void check(PGconn* conn, const pg_result& r) {
  const ExecStatusType status = PQresultStatus(r.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
  throw std::runtime_error(trimmed_message(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(conn)));
}

}  // namespace

bool is_postgresql_url(std::string_view bank) {
  return bank.starts_with("postgresql://") || bank.starts_with("postgres://");
}

std::string url_without_password(std::string_view url) {
  std::string out(url);
  const auto scheme_end = out.find("://");
  if (scheme_end != std::string::npos) {
    const auto start = scheme_end + 3;
    const auto at = out.find('@', start);
    const auto end_of_authority = out.find_first_of("/?", start);
    if (at != std::string::npos && (end_of_authority == std::string::npos || at < end_of_authority)) {
      const auto colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
    }
  }
  // A password may also come as a query parameter.
  for (auto p = out.find("password="); p != std::string::npos; p = out.find("password=", p)) {
    // Only a parameter named exactly password counts, so "sslpassword=" is passed over.
    // "a=1&password=x" loses "&password=x", "?password=x&a=1" becomes "?a=1", and a lone
    // "?password=x" goes with its '?'.
    if (p == 0 || (out[p - 1] != '?' && out[p - 1] != '&')) {
      p += 9;
      continue;
    }
    const auto end = out.find('&', p);
    if (out[p - 1] == '&') {
      out.erase(p - 1, (end == std::string::npos ? out.size() : end) - (p - 1));
    } else if (end == std::string::npos) {
      out.erase(p - 1);
    } else {
      out.erase(p, end + 1 - p);
    }
  }
  return out;
}

pg_connection pg_connect(std::string_view url) {
  // A copy, so that the value handed to libpq ends in a NUL.
  const std::string dbname(url);
  // Defaults first, so that what the URL says wins. Keep-alives notice a server that vanished
  // without closing the connection within half a minute. Texts travel as UTF-8 whatever the
  // database's own encoding, and always after the URL: the bank's code relies on it.
  const char* keywords[] = {"connect_timeout", "keepalives_idle", "keepalives_interval", "keepalives_count",
                            "application_name", "dbname", "client_encoding", nullptr};
  const char* values[] = {"5", "10", "5", "3", "chati-server", dbname.c_str(), "UTF8", nullptr};
  // expand_dbname = 1 makes libpq read the dbname value as the URL itself, whose settings then
  // apply over the keywords before it.
  pg_connection conn(PQconnectdbParams(keywords, values, 1));
  if (!conn) throw std::runtime_error("bank " + url_without_password(url) + ": out of memory");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw std::runtime_error("bank " + url_without_password(url) + ": " + trimmed_message(PQerrorMessage(conn.get())));
  }
  return conn;
}

bool pg_connected(PGconn* conn) { return conn && PQstatus(conn) == CONNECTION_OK; }

pg_result pg_exec(PGconn* conn, const char* sql) {
  pg_result r(PQexec(conn, sql));
  check(conn, r);
  return r;
}

void pg_prepare(PGconn* conn, const char* name, const char* sql) {
  pg_result r(PQprepare(conn, name, sql, 0, nullptr));
  check(conn, r);
}

// Each parameter carries its own length and format, so binary values need no NUL; the final 0 asks
// for text results, which pg_text and pg_int read.
pg_result pg_run(PGconn* conn, const char* name, std::initializer_list<pg_param> params) {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const pg_param& p : params) {
    values.push_back(p.data());
    lengths.push_back(p.length());
    formats.push_back(p.format());
  }
  pg_result r(PQexecPrepared(conn, name, static_cast<int>(values.size()), values.data(), lengths.data(),
                             formats.data(), 0));
  check(conn, r);
  return r;
}

// The view points into r's memory and lasts only while the result is held.
std::string_view pg_text(const PGresult* r, int row, int col) {
  return {PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col))};
}

// Reads the field's text in base 10; text that is not a number gives 0.
std::int64_t pg_int(const PGresult* r, int row, int col) { return std::strtoll(PQgetvalue(r, row, col), nullptr, 10); }

// open_ is set only after the begin statement succeeded.
pg_transaction::pg_transaction(PGconn* conn, const char* begin) : conn_(conn) {
  pg_exec(conn_, begin);
  open_ = true;
}

pg_transaction::~pg_transaction() {
  // A lost connection has rolled back already.
  if (open_ && pg_connected(conn_)) pg_result(PQexec(conn_, "ROLLBACK"));
}

// If COMMIT throws, open_ stays true and the destructor still rolls back.
void pg_transaction::commit() {
  pg_exec(conn_, "COMMIT");
  open_ = false;
}

}  // namespace chati::service
