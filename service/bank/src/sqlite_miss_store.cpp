/*
 * Keeps the bank's unanswered questions in its `miss` table, one row per key, over one writable
 * connection. Batches are merged into existing rows. They are read back either most frequent first
 * or in key order, a page at a time, and deleted by key. Each method prepares its statement anew,
 * and guarded puts the bank's path before any std::runtime_error message.
 */
#include "sqlite_miss_store.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "bank_file.h"

namespace chati::service {
namespace {

// `add` binds ?1 to ?7 and `rows` reads columns 0 to 6 in this order, so reordering this list
// means changing both.
constexpr const char* columns = "key, example, count, first_seen, last_seen, nearest, nearest_score";

// An empty view binds "" rather than its data pointer, so empty text stays empty text.
// SQLITE_STATIC means SQLite does not copy, so the text must live until the step, which follows
// each bind.
void bind_text(sqlite3_stmt* st, int i, std::string_view s) {
  sqlite3_bind_text(st, i, s.empty() ? "" : s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
}

// A NULL column reads as an empty string. The length comes from sqlite3_column_bytes, so embedded
// NUL bytes are kept.
std::string column_text(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col))) : std::string();
}

class sqlite_miss_store final : public miss_store {
 public:
  explicit sqlite_miss_store(const std::filesystem::path& bank) : bank_(bank), db_(open_bank_for_writing(bank)) {}

  // A key already stored keeps its example, nearest and nearest_score, adds the counts and widens
  // the seen range. Example: stored 3, 100, 200 merged with 2, 150, 250 gives count 5, first_seen
  // 100, last_seen 250.
  void add(const std::vector<miss_entry>& batch) override {
    guarded([&] {
      transaction tx(db_.get());
      auto st = prepare(db_.get(),
                        std::string("INSERT INTO miss(") + columns +
                            ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(key) DO UPDATE SET "
                            "count = count + excluded.count, first_seen = min(first_seen, excluded.first_seen), "
                            "last_seen = max(last_seen, excluded.last_seen)");
      for (const miss_entry& e : batch) {
        bind_text(st.get(), 1, e.key);
        bind_text(st.get(), 2, e.example);
        sqlite3_bind_int64(st.get(), 3, e.count);
        sqlite3_bind_int64(st.get(), 4, e.first_seen);
        sqlite3_bind_int64(st.get(), 5, e.last_seen);
        bind_text(st.get(), 6, e.nearest);
        sqlite3_bind_double(st.get(), 7, e.nearest_score);
        // The reset inside step_done lets the one statement be rebound for the next entry.
        step_done(st.get());
      }
      // Reached only after every entry stepped, so a throw leaves the batch uncommitted.
      tx.commit();
    });
  }

  std::vector<miss_entry> top(std::size_t limit, std::optional<std::int64_t> since) override {
    return guarded([&] {
      auto st = prepare(db_.get(), std::string("SELECT ") + columns +
                                       " FROM miss WHERE last_seen >= ?1 ORDER BY count DESC, last_seen DESC LIMIT ?2");
      // With no `since`, INT64_MIN lets every row pass the last_seen filter.
      sqlite3_bind_int64(st.get(), 1, since.value_or(INT64_MIN));
      // Clamped so a huge size_t does not turn negative when cast.
      sqlite3_bind_int64(st.get(), 2, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
      return rows(st.get());
    });
  }

  // Paging by key: passing the last key of one page returns the page after it.
  std::vector<miss_entry> after(std::string_view key, std::size_t limit) override {
    return guarded([&] {
      auto st = prepare(db_.get(), std::string("SELECT ") + columns + " FROM miss WHERE key > ?1 ORDER BY key LIMIT ?2");
      bind_text(st.get(), 1, key);
      sqlite3_bind_int64(st.get(), 2, static_cast<std::int64_t>(std::min<std::size_t>(limit, INT64_MAX)));
      return rows(st.get());
    });
  }

  // Counts only rows actually deleted. Example: ["a", "a", "b"] with only "a" stored gives 1.
  std::size_t forget(const std::vector<std::string>& keys) override {
    return guarded([&] {
      transaction tx(db_.get());
      auto st = prepare(db_.get(), "DELETE FROM miss WHERE key = ?1");
      std::size_t gone = 0;
      for (const std::string& key : keys) {
        bind_text(st.get(), 1, key);
        step_done(st.get());
        gone += static_cast<std::size_t>(sqlite3_changes(db_.get()));
      }
      tx.commit();
      return gone;
    });
  }

 private:
  // Errors name the bank, like every other error of a bank.
  template <typename Work>
  auto guarded(Work work) -> decltype(work()) {
    // Only std::runtime_error is rewrapped, as a plain std::runtime_error. The return type follows
    // `work`, so void and value-returning calls share this.
    try {
      return work();
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("bank " + bank_.string() + ": " + e.what());
    }
  }

  void step_done(sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_.get()));
  }

  // An error partway through throws, and rows already read are lost.
  std::vector<miss_entry> rows(sqlite3_stmt* st) {
    std::vector<miss_entry> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      out.push_back({column_text(st, 0), column_text(st, 1), sqlite3_column_int64(st, 2), sqlite3_column_int64(st, 3),
                     sqlite3_column_int64(st, 4), column_text(st, 5), sqlite3_column_double(st, 6)});
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_.get()));
    return out;
  }

  std::filesystem::path bank_;
  sqlite_handle db_;
};

}  // namespace

std::unique_ptr<miss_store> open_sqlite_miss_store(const std::filesystem::path& bank) {
  return std::make_unique<sqlite_miss_store>(bank);
}

}  // namespace chati::service
