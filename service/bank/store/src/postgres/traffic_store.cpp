/*
 * Keeps each server's hourly traffic counts in a PostgreSQL table, which the constructor creates
 * if missing before preparing the three statements the store runs by name on its one connection.
 * save upserts the given hours, keyed by server and hour start, and then drops old hours, all in
 * one transaction. hours reads one server's rows from a given hour on, oldest first. Every call
 * goes through pg_guarded, which names the bank by its URL without the password.
 */
#include <stdexcept>
#include <string>

#include "postgres/connection.h"
#include "postgres/stores.h"
#include "store/bank_errors.h"
#include "store/traffic_store.h"

namespace chati::service {
namespace {

// Outside the numbered layouts: a server of this version adds it to a bank of any layout, and one
// of an older version ignores it. A lock keeps two servers starting at once from both making it.
constexpr const char* traffic_table = R"sql(
SELECT pg_advisory_xact_lock(hashtext('chati traffic_hour'));
CREATE TABLE IF NOT EXISTS traffic_hour (
  server text NOT NULL,
  hour_start bigint NOT NULL,
  queries bigint NOT NULL,
  answered bigint NOT NULL,
  durations text NOT NULL,
  PRIMARY KEY (server, hour_start)
);
)sql";

class postgresql_traffic_store final : public traffic_store {
 public:
  explicit postgresql_traffic_store(std::string_view url) : described_(url_without_password(url)) {
    try {
      conn_ = pg_connect(url);
    } catch (const std::runtime_error& e) {
      // A failed connection surfaces as bank_unavailable rather than as a plain runtime error.
      throw bank_unavailable(e.what());
    }
    guarded([&] {
      // The advisory lock is released only at the end of the transaction, so the explicit BEGIN
      // and COMMIT keep it held until the table exists.
      pg_exec(conn_.get(), "BEGIN");
      pg_exec(conn_.get(), traffic_table);
      pg_exec(conn_.get(), "COMMIT");
      // An hour saved again replaces its stored counts instead of adding to them, so a server may
      // resend a whole hour.
      pg_prepare(conn_.get(), "put_traffic_hour",
                 "INSERT INTO traffic_hour(server, hour_start, queries, answered, durations) "
                 "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (server, hour_start) DO UPDATE SET "
                 "queries = excluded.queries, answered = excluded.answered, "
                 "durations = excluded.durations");
      pg_prepare(conn_.get(), "drop_traffic_hours",
                 "DELETE FROM traffic_hour WHERE hour_start < $1");
      pg_prepare(conn_.get(), "traffic_hours",
                 "SELECT hour_start, queries, answered, durations FROM traffic_hour "
                 "WHERE server = $1 AND hour_start >= $2 ORDER BY hour_start");
    });
  }

  void save(std::string_view server, const std::vector<traffic_hour>& hours,
            std::int64_t keep_since) override {
    guarded([&] {
      pg_exec(conn_.get(), "BEGIN");
      for (const traffic_hour& h : hours) {
        pg_run(conn_.get(), "put_traffic_hour",
               {server, h.start, static_cast<std::int64_t>(h.queries),
                static_cast<std::int64_t>(h.answered), durations_text(h.durations)});
      }
      // The delete has no server filter, so every server's hours before keep_since go, including
      // any just written.
      pg_run(conn_.get(), "drop_traffic_hours", {keep_since});
      pg_exec(conn_.get(), "COMMIT");
    });
  }

  std::vector<traffic_hour> hours(std::string_view server, std::int64_t since) override {
    return guarded([&] {
      const pg_result r = pg_run(conn_.get(), "traffic_hours", {server, since});
      std::vector<traffic_hour> out;
      for (int i = 0; i < PQntuples(r.get()); ++i) {
        // Counts are stored as signed bigint and cast back to unsigned here.
        out.push_back({pg_int(r.get(), i, 0), static_cast<std::uint64_t>(pg_int(r.get(), i, 1)),
                       static_cast<std::uint64_t>(pg_int(r.get(), i, 2)),
                       durations_of(pg_text(r.get(), i, 3))});
      }
      return out;
    });
  }

 private:
  template <typename Work>
  auto guarded(Work work) -> decltype(work()) {
    return pg_guarded(conn_.get(), described_, std::move(work));
  }

  std::string described_;
  pg_connection conn_;
};

}  // namespace

std::unique_ptr<traffic_store> open_postgresql_traffic_store(std::string_view url) {
  return std::make_unique<postgresql_traffic_store>(url);
}

}  // namespace chati::service
