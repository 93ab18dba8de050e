#include "postgres/connection.h"

#include "store/bank_errors.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace chati::service {
namespace {

// What the server said last outside a query's result, above all the FATAL message of a server that
// shuts down. libpq would print it to stderr as it is; it is kept instead for the one message that
// the failure gives. Per thread: libpq calls the receiver on the thread that uses the connection.
thread_local std::string last_server_notice;

void keep_server_notice(void*, const PGresult* notice) {
  const char* primary = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
  last_server_notice = primary ? primary : "";
}

// libpq's messages run over several lines (a hint on the second, tab-indented): one line for logs.
std::string one_line(const char* message) {
  std::string text;
  for (const char* c = message ? message : ""; *c; ++c) {
    const bool blank = *c == '\n' || *c == '\t' || *c == ' ';
    if (!blank)
      text += *c;
    else if (!text.empty() && text.back() != ' ')
      text += ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void check(PGconn* conn, const pg_result& r) {
  const ExecStatusType status = PQresultStatus(r.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return;
  // A lost connection is the database being away, which the caller may wait out; any other
  // failure is the statement's own.
  if (!pg_connected(conn)) throw bank_unavailable(pg_error_text(conn, r.get()));
  throw std::runtime_error(pg_error_text(conn, r.get()));
}

}  // namespace

std::string url_without_password(std::string_view url) {
  // Made from the parts libpq reads, never by editing the text: a password may sit in the URL in
  // more shapes than a pattern finds (escaped, as a parameter, with '?', '@' or '/' in it).
  char* error = nullptr;
  const std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)> options(
      PQconninfoParse(std::string(url).c_str(), &error), &PQconninfoFree);
  if (error) PQfreemem(error);
  if (!options) return "postgresql://(a URL that cannot be read)";
  std::string host, hostaddr, port, dbname, user;
  for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
    const std::string_view keyword = o->keyword;
    const std::string value = o->val ? o->val : "";
    if (keyword == "host") host = value;
    if (keyword == "hostaddr") hostaddr = value;
    if (keyword == "port") port = value;
    if (keyword == "dbname") dbname = value;
    if (keyword == "user") user = value;
  }
  if (host.empty()) host = hostaddr;
  return "postgresql://" + (user.empty() ? "" : user + "@") + host +
         (port.empty() ? "" : ":" + port) + "/" + dbname;
}

pg_connection pg_connect(std::string_view url) {
  const std::string dbname(url);
  // Defaults first, so that what the URL says wins. Keep-alives notice a server that vanished
  // without closing the connection within half a minute. Texts travel as UTF-8 whatever the
  // database's own encoding, and always after the URL: the bank's code relies on it.
  const char* keywords[] = {
      "connect_timeout",  "keepalives_idle", "keepalives_interval", "keepalives_count",
      "application_name", "dbname",          "client_encoding",     nullptr};
  const char* values[] = {"5", "10", "5", "3", "chati-server", dbname.c_str(), "UTF8", nullptr};
  pg_connection conn(PQconnectdbParams(keywords, values, 1));
  if (!conn) throw std::runtime_error("bank " + url_without_password(url) + ": out of memory");
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    throw bank_unavailable("bank " + url_without_password(url) + ": " +
                           one_line(PQerrorMessage(conn.get())));
  }
  PQsetNoticeReceiver(conn.get(), keep_server_notice, nullptr);
  return conn;
}

std::string pg_error_text(PGconn* conn, const PGresult* result) {
  if (conn && PQstatus(conn) == CONNECTION_BAD) {
    std::string text = "lost the connection to the database server";
    if (!last_server_notice.empty()) text += " (" + last_server_notice + ")";
    last_server_notice.clear();
    return text;
  }
  return one_line(result ? PQresultErrorMessage(result) : PQerrorMessage(conn));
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

pg_result pg_run(PGconn* conn, const char* name, std::initializer_list<pg_param> params) {
  std::vector<const char*> values;
  std::vector<int> lengths, formats;
  for (const pg_param& p : params) {
    values.push_back(p.data());
    lengths.push_back(p.length());
    formats.push_back(p.format());
  }
  pg_result r(PQexecPrepared(conn, name, static_cast<int>(values.size()), values.data(),
                             lengths.data(), formats.data(), 0));
  check(conn, r);
  return r;
}

std::string_view pg_text(const PGresult* r, int row, int col) {
  return {PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col))};
}

std::int64_t pg_int(const PGresult* r, int row, int col) {
  return std::strtoll(PQgetvalue(r, row, col), nullptr, 10);
}

pg_transaction::pg_transaction(PGconn* conn, const char* begin) : conn_(conn) {
  pg_exec(conn_, begin);
  open_ = true;
}

pg_transaction::~pg_transaction() {
  if (!open_ || !pg_connected(conn_)) return;  // a lost connection has rolled back already
  // Not while a command (a COPY cut short) is still running: the caller drops that connection.
  const PGTransactionStatusType status = PQtransactionStatus(conn_);
  if (status == PQTRANS_INTRANS || status == PQTRANS_INERROR) pg_result(PQexec(conn_, "ROLLBACK"));
}

void pg_transaction::commit() {
  pg_exec(conn_, "COMMIT");
  open_ = false;
}

void pg_rollback_quietly(PGconn* conn) {
  try {
    pg_exec(conn, "ROLLBACK");
  } catch (const std::runtime_error&) {
  }
}

}  // namespace chati::service
