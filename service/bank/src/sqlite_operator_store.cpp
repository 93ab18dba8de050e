/*
 * Keeps the console's operator accounts and an audit trail in the bank file over one writable
 * connection. Each method prepares its statement, runs it once and frees it. Adding never
 * overwrites an existing name. Audit rows are read back highest id first, in pages given by limit
 * and skip.
 */
#include <stdexcept>

#include "bank/operator_store.h"
#include "bank_file.h"
#include "sqlite_miss_store.h"

namespace chati::service {
namespace {

// Binds "" for an empty view. The text is not copied, so it must outlive the step that follows.
void bind_text(sqlite3_stmt* st, int i, std::string_view s) {
  sqlite3_bind_text(st, i, s.empty() ? "" : s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
}

// NULL reads as an empty string, with its length taken from the column's byte count.
std::string column_text(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col))) : std::string();
}

class sqlite_operator_store final : public operator_store {
 public:
  explicit sqlite_operator_store(const std::filesystem::path& bank) : db_(open_bank_for_writing(bank)) {}

  // Returns false when the name is taken; that account's hash and creation time stay as they were.
  bool add(const operator_account& account) override {
    auto st = prepare(db_.get(), "INSERT INTO operator(name, password_hash, created) VALUES(?1, ?2, ?3) "
                                 "ON CONFLICT(name) DO NOTHING");
    bind_text(st.get(), 1, account.name);
    bind_text(st.get(), 2, account.password_hash);
    sqlite3_bind_int64(st.get(), 3, account.created);
    done(st.get());
    // sqlite3_changes is 0 when DO NOTHING skipped the insert.
    return sqlite3_changes(db_.get()) > 0;
  }

  bool remove(std::string_view name) override {
    auto st = prepare(db_.get(), "DELETE FROM operator WHERE name = ?1");
    bind_text(st.get(), 1, name);
    done(st.get());
    // False when no operator has that name.
    return sqlite3_changes(db_.get()) > 0;
  }

  std::vector<operator_account> list() override {
    auto st = prepare(db_.get(), "SELECT name, password_hash, created FROM operator ORDER BY name");
    return accounts(st.get());
  }

  // The ON CONFLICT(name) in add relies on a unique name, so at most one row comes back.
  std::optional<operator_account> find(std::string_view name) override {
    auto st = prepare(db_.get(), "SELECT name, password_hash, created FROM operator WHERE name = ?1");
    bind_text(st.get(), 1, name);
    auto found = accounts(st.get());
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  // The id is left to the table; audit orders by it.
  void record(const audit_entry& entry) override {
    auto st = prepare(db_.get(), "INSERT INTO audit(at, operator, action, before_change, after_change) "
                                 "VALUES(?1, ?2, ?3, ?4, ?5)");
    sqlite3_bind_int64(st.get(), 1, entry.at);
    bind_text(st.get(), 2, entry.operator_name);
    bind_text(st.get(), 3, entry.action);
    bind_text(st.get(), 4, entry.before);
    bind_text(st.get(), 5, entry.after);
    done(st.get());
  }

  // Example: limit 20, skip 0 returns the 20 highest ids; skip 20 returns the next 20.
  std::vector<audit_entry> audit(std::size_t limit, std::size_t skip) override {
    auto st = prepare(db_.get(), "SELECT id, at, operator, action, before_change, after_change FROM audit "
                                 "ORDER BY id DESC LIMIT ?1 OFFSET ?2");
    sqlite3_bind_int64(st.get(), 1, static_cast<std::int64_t>(limit));
    sqlite3_bind_int64(st.get(), 2, static_cast<std::int64_t>(skip));
    std::vector<audit_entry> out;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
      out.push_back({sqlite3_column_int64(st.get(), 0), sqlite3_column_int64(st.get(), 1), column_text(st.get(), 2),
                     column_text(st.get(), 3), column_text(st.get(), 4), column_text(st.get(), 5)});
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_.get()));
    return out;
  }

 private:
  // There is no reset, since each statement is stepped once and then dropped.
  void done(sqlite3_stmt* st) {
    if (sqlite3_step(st) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_.get()));
  }

  std::vector<operator_account> accounts(sqlite3_stmt* st) {
    std::vector<operator_account> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      out.push_back({column_text(st, 0), column_text(st, 1), sqlite3_column_int64(st, 2)});
    }
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_.get()));
    return out;
  }

  sqlite_handle db_;
};

}  // namespace

std::unique_ptr<operator_store> open_sqlite_operator_store(const std::filesystem::path& bank) {
  return std::make_unique<sqlite_operator_store>(bank);
}

}  // namespace chati::service
