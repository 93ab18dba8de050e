#include "sqlite/schema.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "change_log_trim.h"
#include "change_mark.h"
#include "question/normalize.h"
#include "question/stored_norm.h"

namespace chati::service {
namespace {

// Marks a SQLite file as a question bank ("CHTI").
constexpr int bank_application_id = 0x43485449;

std::runtime_error bank_error(const std::filesystem::path& bank, std::string_view what) {
  return std::runtime_error("bank " + bank.string() + ": " + std::string(what));
}

bool has_table(sqlite3* db, const char* name) {
  sqlite_statement st(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  const bool found = st.bind({name}).step();
  st.reset();
  return found;
}

// Checks that an opened file is a bank; returns false when it is an empty database.
bool check_bank(sqlite3* db, const std::filesystem::path& bank) {
  try {
    const std::int64_t app = sqlite_number(db, "PRAGMA application_id");
    const bool table = has_table(db, "question");
    if (app == bank_application_id && table) return true;
    if (app == 0 && !table && sqlite_number(db, "SELECT count(*) FROM sqlite_schema") == 0)
      return false;
  } catch (const std::runtime_error& e) {
    throw bank_error(bank, std::string("not a question bank (") + e.what() + ")");
  }
  throw bank_error(bank, "not a question bank (a SQLite file made by something else)");
}

sqlite_connection open_file(const std::filesystem::path& bank, int flags) {
  sqlite_connection db;
  try {
    db = sqlite_open(bank, flags);
  } catch (const std::runtime_error& e) {
    throw bank_error(bank, std::string("cannot open: ") + e.what());
  }
  sqlite3_busy_timeout(db.get(), 10000);
  sqlite3_extended_result_codes(db.get(), 1);
  // Rows that INSERT OR REPLACE deletes must reach the change log too.
  sqlite3_exec(db.get(), "PRAGMA recursive_triggers = ON", nullptr, nullptr, nullptr);
  return db;
}

void create_schema(sqlite3* db) {
  sqlite_transaction tx(db);
  sqlite_exec(db,
              "CREATE TABLE question("
              "  id INTEGER PRIMARY KEY,"
              "  question TEXT NOT NULL,"
              "  answer TEXT NOT NULL,"
              "  options TEXT NOT NULL DEFAULT '',"
              "  type TEXT NOT NULL DEFAULT '',"
              "  norm TEXT NOT NULL)");
  sqlite_exec(db, question_key_index);
  sqlite_exec(db, "PRAGMA application_id = " + std::to_string(bank_application_id) + ";" +
                      "PRAGMA user_version = " + std::to_string(normalizer_version));
  tx.commit();
}

int stored_schema_version(sqlite3* db) {
  if (!has_table(db, "bank_schema")) return 1;
  return static_cast<int>(sqlite_number(db, "SELECT max(version) FROM bank_schema"));
}

void refuse_newer_layout(sqlite3* db, const std::filesystem::path& bank) {
  const int stored = stored_schema_version(db);
  if (stored > sqlite_schema_version) {
    throw bank_error(bank, "made by a newer chati-server (schema " + std::to_string(stored) + ")");
  }
}

constexpr const char* change_log_v2 =
    "CREATE TABLE change_log("
    "  position INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  question_id INTEGER NOT NULL);"
    "CREATE TRIGGER question_added AFTER INSERT ON question BEGIN"
    "  INSERT INTO change_log(question_id) VALUES(new.id); END;"
    "CREATE TRIGGER question_changed AFTER UPDATE ON question BEGIN"
    "  INSERT INTO change_log(question_id) VALUES(new.id); END;"
    "CREATE TRIGGER question_removed AFTER DELETE ON question BEGIN"
    "  INSERT INTO change_log(question_id) VALUES(old.id); END;"
    "CREATE TABLE bank_schema(version INTEGER NOT NULL);";

// Entries logged before this version count as written now. The triggers replace a question's
// older entry through the unique index on question_id: one look in the index a change. (An id
// may be given out again after the newest question was removed, so added questions too.)
constexpr const char* change_log_v3 =
    "ALTER TABLE change_log ADD COLUMN written INTEGER;"
    "UPDATE change_log SET written = unixepoch();"
    "DELETE FROM change_log WHERE position NOT IN (SELECT max(position) FROM change_log GROUP BY "
    "question_id);"
    "CREATE UNIQUE INDEX change_log_question ON change_log(question_id);"
    "CREATE TABLE change_log_trim(trimmed_through INTEGER NOT NULL);"
    "INSERT INTO change_log_trim VALUES(0);"
    "DROP TRIGGER question_added;"
    "DROP TRIGGER question_changed;"
    "DROP TRIGGER question_removed;"
    "CREATE TRIGGER question_added AFTER INSERT ON question BEGIN"
    "  INSERT OR REPLACE INTO change_log(question_id, written) VALUES(new.id, unixepoch()); END;"
    "CREATE TRIGGER question_changed AFTER UPDATE ON question BEGIN"
    "  INSERT OR REPLACE INTO change_log(question_id, written) VALUES(new.id, unixepoch()); END;"
    "CREATE TRIGGER question_removed AFTER DELETE ON question BEGIN"
    "  INSERT OR REPLACE INTO change_log(question_id, written) VALUES(old.id, unixepoch()); END;";

// The unanswered questions servers count, by normalised question (see miss_store.h); the
// console's operators (Argon2id hashes only) and the audit of what they changed.
constexpr const char* operating_v4 =
    "CREATE TABLE miss("
    "  key TEXT PRIMARY KEY,"
    "  example TEXT NOT NULL,"
    "  count INTEGER NOT NULL,"
    "  first_seen INTEGER NOT NULL,"
    "  last_seen INTEGER NOT NULL,"
    "  nearest TEXT NOT NULL DEFAULT '',"
    "  nearest_score REAL NOT NULL DEFAULT 0);"
    "CREATE INDEX miss_by_count ON miss(count DESC);"
    "CREATE TABLE operator("
    "  name TEXT PRIMARY KEY,"
    "  password_hash TEXT NOT NULL,"
    "  created INTEGER NOT NULL);"
    "CREATE TABLE audit("
    "  id INTEGER PRIMARY KEY,"
    "  at INTEGER NOT NULL,"
    "  operator TEXT NOT NULL,"
    "  action TEXT NOT NULL,"
    "  before_change TEXT NOT NULL DEFAULT '',"
    "  after_change TEXT NOT NULL DEFAULT '');";

// Entries written before this version that answered a miss held the question as their "before".
constexpr const char* audit_question_v5 =
    "ALTER TABLE audit ADD COLUMN question TEXT NOT NULL DEFAULT '';"
    "UPDATE audit SET question = before_change WHERE action = '回答未答问题';"
    "CREATE INDEX audit_by_question ON audit(question, id);";

void upgrade_schema(sqlite3* db, const std::filesystem::path& bank) {
  refuse_newer_layout(db, bank);
  if (stored_schema_version(db) == sqlite_schema_version) return;
  sqlite_transaction tx(db);
  // Looked at again under the write lock: another writer may have upgraded the bank meanwhile.
  const int from = stored_schema_version(db);
  if (from == sqlite_schema_version) return;
  if (from < 2) sqlite_exec(db, change_log_v2);
  if (from < 3) sqlite_exec(db, change_log_v3);
  if (from < 4) sqlite_exec(db, operating_v4);
  if (from < 5) sqlite_exec(db, audit_question_v5);
  sqlite_exec(db, "DELETE FROM bank_schema; INSERT INTO bank_schema VALUES(" +
                      std::to_string(sqlite_schema_version) + ")");
  tx.commit();
}

// Banks written with older normalising rules get their `norm` column rewritten (rows that now
// collide are merged) so that duplicates keep being found.
void upgrade_norms(sqlite3* db) {
  if (has_current_norms(db)) return;
  sqlite_transaction tx(db);
  sqlite_statement read(db, "SELECT id, question, answer, options FROM question");
  sqlite_statement write(db, "UPDATE OR REPLACE question SET norm = ?1 WHERE id = ?2");
  while (read.step()) {
    const std::string norm = stored_norm(read.text(1), read.text(2), read.text(3));
    write.run({norm, read.integer(0)});
  }
  sqlite_exec(db, "PRAGMA user_version = " + std::to_string(normalizer_version));
  tx.commit();
}

// A random id made with the bank (or at its first edit by a version that keeps one), outside the
// numbered layouts: a copy of the file keeps it, a bank made anew has another.
void give_bank_id(sqlite3* db) {
  if (has_table(db, "bank_id")) return;
  sqlite_transaction tx(db);
  sqlite_exec(db,
              "CREATE TABLE IF NOT EXISTS bank_id(id TEXT NOT NULL);"
              "INSERT INTO bank_id SELECT lower(hex(randomblob(16))) "
              "WHERE NOT EXISTS (SELECT 1 FROM bank_id)");
  tx.commit();
}

}  // namespace

std::string bank_id(sqlite3* db) {
  if (!has_table(db, "bank_id")) return {};
  sqlite_statement st(db, "SELECT id FROM bank_id");
  return st.step() ? std::string(st.text(0)) : std::string();
}

std::string change_log_mark(sqlite3* db, std::int64_t position) {
  if (position == 0) return "start";
  if (!has_change_log(db)) return {};
  const bool timed = stored_schema_version(db) >= 3;
  sqlite_statement st(db, std::string("SELECT c.question_id, ") + (timed ? "c.written" : "0") +
                              ", q.id IS NULL, q.question, q.answer, q.options, q.type "
                              "FROM change_log c LEFT JOIN question q ON q.id = c.question_id "
                              "WHERE c.position = ?1");
  if (!st.bind({position}).step()) return {};
  const std::int64_t id = st.integer(0), written = st.integer(1);
  const bool removed = st.integer(2) != 0;
  std::string content;
  if (!removed) {
    for (int column = 3; column < 7; ++column) (content += st.text(column)) += '\0';
  }
  return change_mark_of(id, written, removed, content);
}

sqlite_connection open_bank_file_for_reading(const std::filesystem::path& bank) {
  std::error_code ec;
  const auto status = std::filesystem::status(bank, ec);
  if (!std::filesystem::exists(status)) throw bank_error(bank, "no such file");
  if (std::filesystem::is_directory(status)) throw bank_error(bank, "is a directory");
  // Read-write when possible: a hot journal left by a killed import must be rolled back on open.
  sqlite_connection db;
  try {
    db = open_file(bank, SQLITE_OPEN_READWRITE);
  } catch (const std::runtime_error&) {
    db = open_file(bank, SQLITE_OPEN_READONLY);
  }
  if (!check_bank(db.get(), bank)) throw bank_error(bank, "not a question bank (an empty file)");
  refuse_newer_layout(db.get(), bank);
  // A bank without a change log gets one, so that it can be followed; a later layout is left to
  // the next edit, since readers follow every layout with a log.
  if (!has_change_log(db.get()) && !sqlite3_db_readonly(db.get(), "main")) {
    try {
      upgrade_schema(db.get(), bank);
    } catch (const std::runtime_error&) {
      // A bank that cannot be upgraded now is still read; it is followed once an import upgrades
      // it.
    }
  }
  return db;
}

sqlite_connection open_bank_file_for_writing(const std::filesystem::path& bank) {
  std::error_code ec;
  if (std::filesystem::is_directory(bank, ec)) throw bank_error(bank, "is a directory");
  auto db = open_file(bank, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Imports insert into the (norm, answer) index in random order: a page cache of 64 MiB instead
  // of SQLite's 2 MiB keeps that index in memory for banks of a million questions.
  sqlite3_exec(db.get(), "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
  // Each added row is a statement that may have to be undone alone (its change-log trigger writes
  // too), so SQLite keeps a statement journal of the pages it touches. Once one statement's
  // journal outgrew 64 KiB it went to a temporary file for the rest of the import, a write call
  // for every page of every row; kept in memory, it stays a copy of a few pages.
  sqlite3_exec(db.get(), "PRAGMA temp_store = MEMORY", nullptr, nullptr, nullptr);
  if (!check_bank(db.get(), bank)) {
    try {
      create_schema(db.get());
    } catch (const std::runtime_error& e) {
      throw bank_error(bank, std::string("cannot create: ") + e.what());
    }
  }
  refuse_newer_layout(db.get(), bank);
  try {
    upgrade_schema(db.get(), bank);
    upgrade_norms(db.get());
    give_bank_id(db.get());
  } catch (const std::runtime_error& e) {
    throw bank_error(bank, std::string("cannot update: ") + e.what());
  }
  return db;
}

bool has_current_norms(sqlite3* db) {
  return sqlite_number(db, "PRAGMA user_version") == normalizer_version;
}

bool has_change_log(sqlite3* db) { return stored_schema_version(db) >= 2; }

std::int64_t change_log_trimmed_through(sqlite3* db) {
  if (stored_schema_version(db) < 3) return 0;
  return sqlite_number(db, "SELECT trimmed_through FROM change_log_trim");
}

void trim_change_log(sqlite3* db) {
  // Positions are taken in the order of time, so old entries are the log's head: the first entry
  // young enough to keep is found by reading the head only, and everything before it goes.
  sqlite_statement last_old(db,
                            "SELECT max(position) FROM change_log WHERE position < coalesce("
                            "(SELECT position FROM change_log WHERE written >= unixepoch() - ?1 "
                            "ORDER BY position LIMIT 1),"
                            " (SELECT max(position) FROM change_log) + 1)");
  if (!last_old.bind({static_cast<std::int64_t>(change_log_retention.count())}).step()) {
    throw std::runtime_error("no row from the change log");
  }
  if (last_old.is_null(0)) return;
  const std::int64_t through = last_old.integer(0);
  last_old.reset();
  sqlite_statement(db, "DELETE FROM change_log WHERE position <= ?1").run({through});
  sqlite_statement(db, "UPDATE change_log_trim SET trimmed_through = max(trimmed_through, ?1)")
      .run({through});
}

}  // namespace chati::service
