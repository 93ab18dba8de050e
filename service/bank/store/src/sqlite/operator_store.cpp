/*
 * Keeps a bank's console operator accounts and the audit of their changes. Each call is a single
 * statement, except record_file_change, which wraps its inserts in one immediate transaction.
 * Unlike the miss store, errors carry no bank name. An audit entry points to questions in two
 * ways: by text in its question column, and, for file changes, by numeric keys in audit_question.
 * audit_about unions the two.
 */
#include "question/question_index.h"
#include "sqlite/schema.h"
#include "sqlite/stores.h"

namespace chati::service {
namespace {

// The order matches the fields entries() fills, column 0 to 6.
constexpr std::string_view audit_columns =
    "id, at, operator, action, before_change, after_change, question";

// The questions each file change touched, by key: made with the first such change, as banks
// written before have none.
constexpr std::string_view audit_question_table =
    "CREATE TABLE IF NOT EXISTS audit_question("
    "question_key INTEGER NOT NULL, audit_id INTEGER NOT NULL, "
    "PRIMARY KEY(question_key, audit_id)) WITHOUT ROWID";

class sqlite_operator_store final : public operator_store {
 public:
  explicit sqlite_operator_store(const std::filesystem::path& bank)
      : db_(open_existing_bank_file(bank)) {}

  // An existing name leaves its stored hash untouched and returns false. sqlite3_changes then
  // reports 0 for this INSERT.
  bool add(const operator_account& account) override {
    sqlite_statement(db_.get(),
                     "INSERT INTO operator(name, password_hash, created) VALUES(?1, ?2, ?3) "
                     "ON CONFLICT(name) DO NOTHING")
        .run({account.name, account.password_hash, account.created});
    return sqlite3_changes(db_.get()) > 0;
  }

  // Returns false when no operator has that name.
  bool remove(std::string_view name) override {
    sqlite_statement(db_.get(), "DELETE FROM operator WHERE name = ?1").run({name});
    return sqlite3_changes(db_.get()) > 0;
  }

  std::vector<operator_account> list() override {
    sqlite_statement st(db_.get(),
                        "SELECT name, password_hash, created FROM operator ORDER BY name");
    return accounts(st);
  }

  // name is the primary key, so accounts() yields at most one row.
  std::optional<operator_account> find(std::string_view name) override {
    sqlite_statement st(db_.get(),
                        "SELECT name, password_hash, created FROM operator WHERE name = ?1");
    st.bind({name});
    auto found = accounts(st);
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  void record(const audit_entry& entry) override {
    sqlite_statement(
        db_.get(),
        "INSERT INTO audit(at, operator, action, before_change, after_change, question) "
        "VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
        .run({entry.at, entry.operator_name, entry.action, entry.before, entry.after,
              entry.question});
  }

  // The id is read right after record's INSERT, before the link inserts change the connection's
  // last rowid. The table is created inside the transaction, so a first file change creates it
  // together with its links. INSERT OR IGNORE lets a key listed twice link once.
  void record_file_change(const audit_entry& entry,
                          const std::vector<std::int64_t>& question_keys) override {
    sqlite_transaction tx(db_.get());
    record(entry);
    const std::int64_t id = sqlite3_last_insert_rowid(db_.get());
    sqlite_exec(db_.get(), audit_question_table);
    sqlite_statement link(db_.get(),
                          "INSERT OR IGNORE INTO audit_question(question_key, audit_id) "
                          "VALUES(?1, ?2)");
    for (const std::int64_t key : question_keys) link.run({key, id});
    tx.commit();
  }

  std::vector<audit_entry> audit(std::size_t limit, std::size_t skip) override {
    sqlite_statement st(db_.get(), "SELECT " + std::string(audit_columns) +
                                       " FROM audit ORDER BY id DESC LIMIT ?1 OFFSET ?2");
    st.bind({static_cast<std::int64_t>(limit), static_cast<std::int64_t>(skip)});
    return entries(st);
  }

  // The query names audit_question only when that table exists, since preparing it on a bank
  // without the table would fail. ?3 is bound only in that case. UNION inside IN lists an entry
  // found both ways once.
  std::vector<audit_entry> audit_about(std::string_view question, std::size_t limit) override {
    const bool file_changes =
        sqlite_number(db_.get(),
                      "SELECT count(*) FROM sqlite_master WHERE name = 'audit_question'") > 0;
    sqlite_statement st(
        db_.get(),
        "SELECT " + std::string(audit_columns) + " FROM audit WHERE id IN (" +
            "SELECT id FROM audit WHERE question = ?1" +
            (file_changes ? " UNION SELECT audit_id FROM audit_question WHERE question_key = ?3"
                          : "") +
            ") ORDER BY id DESC LIMIT ?2");
    const std::int64_t key = audit_question_key(query_key(question));
    if (file_changes) {
      st.bind({question, static_cast<std::int64_t>(limit), key});
    } else {
      st.bind({question, static_cast<std::int64_t>(limit)});
    }
    return entries(st);
  }

 private:
  // Reads the columns in audit_columns order into audit_entry fields.
  static std::vector<audit_entry> entries(sqlite_statement& st) {
    std::vector<audit_entry> out;
    while (st.step()) {
      out.push_back({st.integer(0), st.integer(1), std::string(st.text(2)), std::string(st.text(3)),
                     std::string(st.text(4)), std::string(st.text(5)), std::string(st.text(6))});
    }
    return out;
  }

  static std::vector<operator_account> accounts(sqlite_statement& st) {
    std::vector<operator_account> out;
    while (st.step())
      out.push_back({std::string(st.text(0)), std::string(st.text(1)), st.integer(2)});
    return out;
  }

  sqlite_connection db_;
};

}  // namespace

std::unique_ptr<operator_store> open_sqlite_operator_store(const std::filesystem::path& bank) {
  return std::make_unique<sqlite_operator_store>(bank);
}

}  // namespace chati::service
