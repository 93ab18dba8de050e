/*
 * Keeps the counts of questions the bank could not answer in the table miss, one row per key,
 * matched by the key's md5 digest. The constructor connects, brings the schema up to date and then
 * prepares every named statement that the methods later run by name on the one connection. Each
 * method's work goes through guarded: a lost connection leaves as bank_unavailable, and any other
 * error rolls back what was begun and is rethrown naming the bank.
 */
#include "postgres/stores.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "miss_score.h"
#include "postgres/connection.h"
#include "postgres/schema.h"
#include "store/bank_store.h"

namespace chati::service {
namespace {

// rows() reads the result columns by position, in exactly this order (0 key through 6
// nearest_score).
constexpr const char* columns =
    "key, example, count, first_seen, last_seen, nearest, nearest_score";

class postgresql_miss_store final : public miss_store {
 public:
  // described_ is declared before conn_, so it is already set when the constructor's guarded uses
  // it.
  explicit postgresql_miss_store(std::string_view url) : described_(url_without_password(url)) {
    try {
      conn_ = pg_connect(url);
    } catch (const std::runtime_error& e) {
      // Any std::runtime_error from connecting, including the out-of-memory one, reaches callers
      // as bank_unavailable.
      throw bank_unavailable(e.what());
    }
    guarded([&] {
      // pg_advisory_xact_lock inside prepare_schema_for_writing is held until this COMMIT.
      pg_exec(conn_.get(), "BEGIN");
      prepare_schema_for_writing(conn_.get());
      pg_exec(conn_.get(), "COMMIT");
      // On a digest conflict the counts add up, first_seen keeps the earlier and last_seen the
      // later time, and example, nearest and nearest_score keep the stored values. $7 arrives as
      // an integer count of millionths and is divided back into a double.
      pg_prepare(
          conn_.get(), "add_miss",
          "INSERT INTO miss(key, example, count, first_seen, last_seen, nearest, nearest_score) "
          "VALUES ($1, $2, $3, $4, $5, $6, $7::bigint / 1e6) ON CONFLICT ((md5(key))) DO UPDATE "
          "SET "
          "count = miss.count + excluded.count, first_seen = least(miss.first_seen, "
          "excluded.first_seen), "
          "last_seen = greatest(miss.last_seen, excluded.last_seen)");
      // The inner query picks one page of digests; the outer ORDER BY is needed because IN keeps
      // no order.
      pg_prepare(conn_.get(), "top_misses",
                 (std::string("SELECT ") + columns +
                  " FROM miss WHERE md5(key) IN (SELECT md5(key) FROM miss WHERE last_seen >= $1 "
                  "ORDER BY "
                  "count DESC, last_seen DESC LIMIT $2 OFFSET $3) ORDER BY count DESC, last_seen "
                  "DESC")
                     .c_str());
      // In the order of the key's digest, which the unique index keeps.
      pg_prepare(conn_.get(), "misses_after",
                 (std::string("SELECT ") + columns +
                  " FROM miss WHERE md5(key) > md5($1) OR $1 = '' " + "ORDER BY md5(key) LIMIT $2")
                     .c_str());
      pg_prepare(conn_.get(), "forget_miss", "DELETE FROM miss WHERE md5(key) = md5($1)");
      // Gives the row count and the total stored bytes, or 0 bytes for an empty table.
      pg_prepare(conn_.get(), "miss_size",
                 "SELECT count(*), coalesce(sum(pg_column_size(miss.*)), 0) FROM miss");
      // Drops the $1 rows with the lowest count, the oldest last_seen first among equal counts.
      // ctid picks the rows because the table has no primary key.
      pg_prepare(conn_.get(), "drop_misses",
                 "DELETE FROM miss WHERE ctid IN "
                 "(SELECT ctid FROM miss ORDER BY count, last_seen LIMIT $1)");
    });
  }

  // Sorted by key, so that concurrent batches upsert shared keys in the same order. A key repeated
  // within one batch is upserted twice, so its counts add.
  void add(const std::vector<miss_entry>& unsorted) override {
    std::vector<const miss_entry*> batch;
    for (const miss_entry& e : unsorted) batch.push_back(&e);
    std::sort(batch.begin(), batch.end(),
              [](const miss_entry* a, const miss_entry* b) { return a->key < b->key; });
    guarded([&] {
      pg_exec(conn_.get(), "BEGIN");
      for (const miss_entry* e : batch) {
        pg_run(conn_.get(), "add_miss",
               {e->key, e->example, e->count, e->first_seen, e->last_seen, e->nearest,
                score_millionths(e->nearest_score)});
      }
      pg_exec(conn_.get(), "COMMIT");
    });
  }

  // A missing `since` becomes INT64_MIN, which every last_seen passes. Sizes are capped at
  // INT64_MAX, so SIZE_MAX is sent as INT64_MAX and not as -1.
  std::vector<miss_entry> top(std::size_t limit, std::optional<std::int64_t> since,
                              std::size_t skip) override {
    return guarded([&] {
      return rows(pg_run(conn_.get(), "top_misses",
                         {since.value_or(INT64_MIN),
                          static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)),
                          static_cast<std::int64_t>(std::min<std::size_t>(skip, INT64_MAX))}));
    });
  }

  // An empty key starts at the first digest; pass the last key of one page to read the next.
  std::vector<miss_entry> after(std::string_view key, std::size_t limit) override {
    return guarded([&] {
      return rows(
          pg_run(conn_.get(), "misses_after",
                 {key, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX))}));
    });
  }

  std::size_t keep_within(const miss_bounds& bounds) override {
    return guarded([&] {
      const pg_result size = pg_run(conn_.get(), "miss_size", {});
      const std::int64_t drop =
          misses_over(bounds, pg_int(size.get(), 0, 0), pg_int(size.get(), 0, 1));
      // misses_over decides how many rows are too many; with none to drop, no DELETE is run.
      if (drop == 0) return std::size_t{0};
      const pg_result r = pg_run(conn_.get(), "drop_misses", {drop});
      return static_cast<std::size_t>(std::stoul(PQcmdTuples(r.get())));
    });
  }

  // Runs in one transaction. A key that is absent, or repeated after its row is gone, adds 0 to
  // the count.
  std::size_t forget(const std::vector<std::string>& keys) override {
    return guarded([&] {
      pg_exec(conn_.get(), "BEGIN");
      std::size_t gone = 0;
      for (const std::string& key : keys) {
        const pg_result r = pg_run(conn_.get(), "forget_miss", {key});
        gone += std::stoul(PQcmdTuples(r.get()));
      }
      pg_exec(conn_.get(), "COMMIT");
      return gone;
    });
  }

 private:
  template <typename Work>
  auto guarded(Work work) -> decltype(work()) {
    return pg_guarded(conn_.get(), described_, std::move(work));
  }

  static std::vector<miss_entry> rows(const pg_result& r) {
    std::vector<miss_entry> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      out.push_back({std::string(pg_text(r.get(), i, 0)), std::string(pg_text(r.get(), i, 1)),
                     pg_int(r.get(), i, 2), pg_int(r.get(), i, 3), pg_int(r.get(), i, 4),
                     std::string(pg_text(r.get(), i, 5)),
                     std::stod(std::string(pg_text(r.get(), i, 6)))});
    }
    return out;
  }

  std::string described_;
  pg_connection conn_;
};

}  // namespace

std::unique_ptr<miss_store> open_postgresql_miss_store(std::string_view url) {
  return std::make_unique<postgresql_miss_store>(url);
}

}  // namespace chati::service
