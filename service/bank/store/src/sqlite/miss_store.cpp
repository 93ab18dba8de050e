/*
 * Keeps a bank's counts of unanswered questions in its miss table, one row per key, on a
 * connection opened to an existing bank file. The writers (add, keep_within, forget) each run in
 * an immediate transaction, so a batch or a trim takes effect whole or not at all. The readers
 * page either by count or by key. Each overridden method runs inside guarded, which puts the
 * bank's path in front of any std::runtime_error. Scores cross the statement wrapper as integer
 * millionths in both directions.
 */
#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "miss_score.h"
#include "sqlite/schema.h"
#include "sqlite/stores.h"
#include "store/bank_errors.h"

namespace chati::service {
namespace {

// Scores travel as whole millionths, like the statement wrapper's other numbers.
constexpr const char* columns =
    "key, example, count, first_seen, last_seen, nearest, CAST(round(nearest_score * 1000000) AS "
    "INTEGER)";

// Clamps a size so that a huge one binds as the largest SQLite integer instead of wrapping
// negative; on a 64-bit build SIZE_MAX becomes 9223372036854775807.
std::int64_t limit_of(std::size_t n) {
  return static_cast<std::int64_t>(std::min<std::size_t>(n, INT64_MAX));
}

class sqlite_miss_store final : public miss_store {
 public:
  explicit sqlite_miss_store(const std::filesystem::path& bank)
      : bank_(bank), db_(open_existing_bank_file(bank)) {
    // SQLite's own 2 MiB page cache, not an import's 64 MiB: keep_within reads every page of the
    // table to measure it, which would otherwise stay in the server's memory.
    sqlite3_exec(db_.get(), "PRAGMA cache_size = -2048", nullptr, nullptr, nullptr);
  }

  // Merges a batch by key. A new key inserts the whole entry. An existing key adds the counts and
  // widens first_seen and last_seen, while example, nearest and nearest_score keep their stored
  // values. A key repeated within the batch merges the same way. ?7 arrives in millionths and is
  // divided back to a REAL.
  void add(const std::vector<miss_entry>& batch) override {
    guarded([&] {
      sqlite_transaction tx(db_.get());
      sqlite_statement add(
          db_.get(),
          "INSERT INTO miss(key, example, count, first_seen, last_seen, nearest, nearest_score) "
          "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7 / 1e6) ON CONFLICT(key) DO UPDATE SET "
          "count = count + excluded.count, first_seen = min(first_seen, excluded.first_seen), "
          "last_seen = max(last_seen, excluded.last_seen)");
      for (const miss_entry& e : batch) {
        add.run({e.key, e.example, e.count, e.first_seen, e.last_seen, e.nearest,
                 score_millionths(e.nearest_score)});
      }
      tx.commit();
    });
  }

  // Pages by count, with ties going to the latest last_seen. With no `since`, INT64_MIN is bound
  // so every row passes. The outer ORDER BY is needed because IN keeps no order from the subquery.
  std::vector<miss_entry> top(std::size_t limit, std::optional<std::int64_t> since,
                              std::size_t skip) override {
    return guarded([&] {
      sqlite_statement st(
          db_.get(),
          // The keys alone are sorted and skipped: the rows of the pages before are never read.
          std::string("SELECT ") + columns +
              " FROM miss WHERE key IN (SELECT key FROM miss WHERE last_seen >= ?1 ORDER BY count "
              "DESC, last_seen DESC LIMIT ?2 OFFSET ?3) ORDER BY count DESC, last_seen DESC");
      st.bind({since.value_or(INT64_MIN), limit_of(limit), limit_of(skip)});
      return rows(st);
    });
  }

  // Keyset paging: up to `limit` rows whose keys sort strictly after `key`, so a caller passes the
  // last key of the previous page.
  std::vector<miss_entry> after(std::string_view key, std::size_t limit) override {
    return guarded([&] {
      sqlite_statement st(db_.get(), std::string("SELECT ") + columns +
                                         " FROM miss WHERE key > ?1 ORDER BY key LIMIT ?2");
      st.bind({key, limit_of(limit)});
      return rows(st);
    });
  }

  // Measures the table's rows and its on-disk bytes. dbstat with aggregate sums pgsize over the
  // miss table and each of its indexes. misses_over turns these into a number of rows to drop. The
  // DELETE then removes the lowest counts first, and the oldest last_seen among equal counts.
  std::size_t keep_within(const miss_bounds& bounds) override {
    return guarded([&] {
      const std::int64_t rows = sqlite_number(db_.get(), "SELECT count(*) FROM miss");
      const std::int64_t bytes = sqlite_number(
          db_.get(),
          "SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE aggregate = TRUE AND name IN "
          "(SELECT name FROM sqlite_schema WHERE tbl_name = 'miss')");
      const std::int64_t drop = misses_over(bounds, rows, bytes);
      if (drop == 0) return std::size_t{0};
      sqlite_transaction tx(db_.get());
      sqlite_statement(db_.get(),
                       "DELETE FROM miss WHERE rowid IN "
                       "(SELECT rowid FROM miss ORDER BY count, last_seen LIMIT ?1)")
          .run({drop});
      // Read before commit: this is the number of rows the DELETE just removed.
      const auto gone = static_cast<std::size_t>(sqlite3_changes(db_.get()));
      tx.commit();
      return gone;
    });
  }

  // A key that is not stored, or one listed twice, adds 0 to the count, because sqlite3_changes
  // reports what each DELETE removed.
  std::size_t forget(const std::vector<std::string>& keys) override {
    return guarded([&] {
      sqlite_transaction tx(db_.get());
      sqlite_statement forget(db_.get(), "DELETE FROM miss WHERE key = ?1");
      std::size_t gone = 0;
      for (const std::string& key : keys) {
        forget.run({key});
        gone += static_cast<std::size_t>(sqlite3_changes(db_.get()));
      }
      tx.commit();
      return gone;
    });
  }

 private:
  template <typename Work>
  auto guarded(Work work) -> decltype(work()) {
    return sqlite_guarded(bank_, std::move(work));
  }

  // Column 6 goes back to a fraction: 875000 becomes 0.875.
  static std::vector<miss_entry> rows(sqlite_statement& st) {
    std::vector<miss_entry> out;
    while (st.step()) {
      out.push_back({std::string(st.text(0)), std::string(st.text(1)), st.integer(2), st.integer(3),
                     st.integer(4), std::string(st.text(5)),
                     static_cast<double>(st.integer(6)) / 1e6});
    }
    return out;
  }

  std::filesystem::path bank_;
  sqlite_connection db_;
};

}  // namespace

// Refuses a missing path before opening. open_bank_file_for_writing opens with SQLITE_OPEN_CREATE
// and would otherwise make a new bank. An error while checking makes exists return false, which is
// reported the same way.
sqlite_connection open_existing_bank_file(const std::filesystem::path& bank) {
  std::error_code ec;
  if (!std::filesystem::exists(bank, ec))
    throw std::runtime_error("bank " + bank.string() + ": no such file");
  return open_bank_file_for_writing(bank);
}

std::unique_ptr<miss_store> open_sqlite_miss_store(const std::filesystem::path& bank) {
  return std::make_unique<sqlite_miss_store>(bank);
}

}  // namespace chati::service
