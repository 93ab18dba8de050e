#include "bank_file.h"

#include <stdexcept>
#include <system_error>

#include "change_log_trim.h"
#include "normalize.h"
#include "bank/text.h"
#include "stored_norm.h"

namespace chati::service {
namespace {

// Marks a SQLite file as a question bank ("CHTI").
constexpr int bank_application_id = 0x43485449;

std::runtime_error bank_error(const std::filesystem::path& bank, std::string_view what) {
  return std::runtime_error("bank " + bank.string() + ": " + std::string(what));
}

std::string text_column(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col))) : std::string();
}

int pragma_int(sqlite3* db, const char* sql) {
  auto st = prepare(db, sql);
  const int rc = sqlite3_step(st.get());
  if (rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
  return sqlite3_column_int(st.get(), 0);
}

bool has_question_table(sqlite3* db) {
  auto st = prepare(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'question'");
  return sqlite3_step(st.get()) == SQLITE_ROW;
}

// Checks that an opened file is a bank; returns false when it is an empty database.
bool check_bank(sqlite3* db, const std::filesystem::path& bank) {
  try {
    const int app = pragma_int(db, "PRAGMA application_id");
    const bool table = has_question_table(db);
    if (app == bank_application_id && table) return true;
    if (app == 0 && !table && pragma_int(db, "SELECT count(*) FROM sqlite_schema") == 0) return false;
  } catch (const std::runtime_error& e) {
    throw bank_error(bank, std::string("not a question bank (") + e.what() + ")");
  }
  throw bank_error(bank, "not a question bank (a SQLite file made by something else)");
}

sqlite_handle open_file(const std::filesystem::path& bank, int flags) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(bank.c_str(), &raw, flags, nullptr);
  sqlite_handle db(raw);
  if (rc != SQLITE_OK) {
    throw bank_error(bank, std::string("cannot open: ") + (raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  sqlite3_busy_timeout(db.get(), 10000);
  sqlite3_extended_result_codes(db.get(), 1);
  // Rows that INSERT OR REPLACE deletes must reach the change log too.
  sqlite3_exec(db.get(), "PRAGMA recursive_triggers = ON", nullptr, nullptr, nullptr);
  return db;
}

void create_schema(sqlite3* db) {
  exec(db,
       "BEGIN IMMEDIATE;"
       "CREATE TABLE question("
       "  id INTEGER PRIMARY KEY,"
       "  question TEXT NOT NULL,"
       "  answer TEXT NOT NULL,"
       "  options TEXT NOT NULL DEFAULT '',"
       "  type TEXT NOT NULL DEFAULT '',"
       "  norm TEXT NOT NULL);"
       "CREATE UNIQUE INDEX question_norm_answer ON question(norm, answer);");
  exec(db, ("PRAGMA application_id = " + std::to_string(bank_application_id) + ";" +
            "PRAGMA user_version = " + std::to_string(normalizer_version) + ";COMMIT;")
               .c_str());
}

// Version 1 had the question table alone; version 2 adds the change log that running servers
// follow, filled by triggers so that every way of changing a question is recorded; version 3
// keeps one entry a question (the newest: a reader reads the question's content now, so older
// entries tell it nothing more), stamps entries with the time they were written so that edits can
// trim old ones, and records the highest position trimmed; version 4 adds the questions the
// bank could not answer, counted by the servers, and the operators of the console with the audit
// of their changes.
constexpr int schema_version = 4;

int stored_schema_version(sqlite3* db) {
  auto st = prepare(db, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'bank_schema'");
  if (sqlite3_step(st.get()) != SQLITE_ROW) return 1;
  return pragma_int(db, "SELECT max(version) FROM bank_schema");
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
    "DELETE FROM change_log WHERE position NOT IN (SELECT max(position) FROM change_log GROUP BY question_id);"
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

void upgrade_schema(sqlite3* db, const std::filesystem::path& bank) {
  const int stored = stored_schema_version(db);
  if (stored > schema_version) {
    throw bank_error(bank, "made by a newer chati-server (schema " + std::to_string(stored) + ")");
  }
  if (stored == schema_version) return;
  transaction tx(db);
  const int from = stored_schema_version(db);
  if (from == schema_version) return;
  if (from < 2) exec(db, change_log_v2);
  if (from < 3) exec(db, change_log_v3);
  if (from < 4) exec(db, operating_v4);
  exec(db, ("DELETE FROM bank_schema; INSERT INTO bank_schema VALUES(" + std::to_string(schema_version) + ")").c_str());
  tx.commit();
}

// Banks written with older normalising rules get their `norm` column rewritten (rows that now
// collide are merged) so that duplicates keep being found.
void upgrade_norms(sqlite3* db) {
  if (pragma_int(db, "PRAGMA user_version") == normalizer_version) return;
  transaction tx(db);
  auto read = prepare(db, "SELECT id, question, answer, options FROM question");
  auto write = prepare(db, "UPDATE OR REPLACE question SET norm = ?1 WHERE id = ?2");
  while (sqlite3_step(read.get()) == SQLITE_ROW) {
    const std::string norm =
        stored_norm(text_column(read.get(), 1), text_column(read.get(), 2), text_column(read.get(), 3));
    sqlite3_bind_text(write.get(), 1, norm.data(), static_cast<int>(norm.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(write.get(), 2, sqlite3_column_int64(read.get(), 0));
    if (sqlite3_step(write.get()) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(write.get());
  }
  exec(db, ("PRAGMA user_version = " + std::to_string(normalizer_version)).c_str());
  tx.commit();
}

}  // namespace

sqlite_statement prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &st, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  return sqlite_statement(st);
}

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw std::runtime_error(message);
  }
}

sqlite_handle open_bank_for_reading(const std::filesystem::path& bank) {
  std::error_code ec;
  const auto status = std::filesystem::status(bank, ec);
  if (!std::filesystem::exists(status)) throw bank_error(bank, "no such file");
  if (std::filesystem::is_directory(status)) throw bank_error(bank, "is a directory");
  // Read-write when possible: a hot journal left by a killed import must be rolled back on open.
  sqlite_handle db;
  try {
    db = open_file(bank, SQLITE_OPEN_READWRITE);
  } catch (const std::runtime_error&) {
    db = open_file(bank, SQLITE_OPEN_READONLY);
  }
  if (!check_bank(db.get(), bank)) throw bank_error(bank, "not a question bank (an empty file)");
  const int stored = stored_schema_version(db.get());
  if (stored > schema_version) {
    throw bank_error(bank, "made by a newer chati-server (schema " + std::to_string(stored) + ")");
  }
  // A bank without a change log gets one, so that it can be followed; a later layout is left to
  // the next edit, since readers follow every layout with a log.
  if (!has_change_log(db.get()) && !sqlite3_db_readonly(db.get(), "main")) {
    try {
      upgrade_schema(db.get(), bank);
    } catch (const std::runtime_error&) {
      // A bank that cannot be upgraded now is still read; it is followed once an import upgrades it.
    }
  }
  return db;
}

sqlite_handle open_bank_for_writing(const std::filesystem::path& bank) {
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
  try {
    upgrade_schema(db.get(), bank);
    upgrade_norms(db.get());
  } catch (const std::runtime_error& e) {
    throw bank_error(bank, std::string("cannot update: ") + e.what());
  }
  return db;
}

bool has_change_log(sqlite3* db) { return stored_schema_version(db) >= 2; }

std::int64_t change_log_trimmed_through(sqlite3* db) {
  if (stored_schema_version(db) < 3) return 0;
  auto st = prepare(db, "SELECT trimmed_through FROM change_log_trim");
  if (sqlite3_step(st.get()) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
  return sqlite3_column_int64(st.get(), 0);
}

void trim_change_log(sqlite3* db) {
  // Positions are taken in the order of time, so old entries are the log's head: the first entry
  // young enough to keep is found by reading the head only, and everything before it goes.
  auto last_old = prepare(db,
                          "SELECT max(position) FROM change_log WHERE position < coalesce("
                          "(SELECT position FROM change_log WHERE written >= unixepoch() - ?1 ORDER BY position LIMIT 1),"
                          " (SELECT max(position) FROM change_log) + 1)");
  sqlite3_bind_int64(last_old.get(), 1, change_log_retention.count());
  if (sqlite3_step(last_old.get()) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
  if (sqlite3_column_type(last_old.get(), 0) == SQLITE_NULL) return;
  const std::int64_t through = sqlite3_column_int64(last_old.get(), 0);
  for (const char* sql : {"DELETE FROM change_log WHERE position <= ?1",
                          "UPDATE change_log_trim SET trimmed_through = max(trimmed_through, ?1)"}) {
    auto st = prepare(db, sql);
    sqlite3_bind_int64(st.get(), 1, through);
    if (sqlite3_step(st.get()) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
  }
}

void read_bank(sqlite3* db,
               const std::function<void(std::int64_t, const question_view&, std::string_view)>& row) {
  const bool fresh = pragma_int(db, "PRAGMA user_version") == normalizer_version;
  auto st = prepare(db, "SELECT id, question, answer, options, type, norm FROM question ORDER BY id");
  auto view = [&](int col) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), col));
    return std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st.get(), col)));
  };
  int rc;
  while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    // Each column is fetched once and before the next, as sqlite3_column_text requires.
    question_view r;
    r.question = view(1);
    r.answer = view(2);
    r.options = view(3);
    r.type = view(4);
    const std::string_view norm = view(5);
    if (fresh) {
      row(sqlite3_column_int64(st.get(), 0), r, norm);
    } else {
      row(sqlite3_column_int64(st.get(), 0), r, stored_norm(r.question, r.answer, r.options));
    }
  }
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

bank_writer::bank_writer(sqlite3* db)
    : db_(db),
      insert_(prepare(db,
                      "INSERT INTO question(question, answer, options, type, norm) "
                      "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(norm, answer) DO NOTHING")),
      fill_(prepare(db,
                    "UPDATE question SET "
                    "options = CASE WHEN options = '' THEN ?3 ELSE options END, "
                    "type = CASE WHEN type = '' THEN ?4 ELSE type END "
                    "WHERE norm = ?5 AND answer = ?2 AND ((options = '' AND ?3 <> '') OR "
                    "(type = '' AND ?4 <> ''))")) {}

bank_writer::outcome bank_writer::add(const question_row& row, std::string_view norm) {
  auto bind = [](sqlite3_stmt* st, int i, std::string_view s) {
    sqlite3_bind_text(st, i, s.empty() ? "" : s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
  };
  for (sqlite3_stmt* st : {insert_.get(), fill_.get()}) {
    bind(st, 1, row.question);
    bind(st, 2, row.answer);
    bind(st, 3, row.options);
    bind(st, 4, row.type);
    bind(st, 5, norm);
  }
  auto step = [this](sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  };
  step(insert_.get());
  if (sqlite3_changes(db_) > 0) return outcome::added;
  step(fill_.get());
  return outcome::merged;
}

transaction::transaction(sqlite3* db) : db_(db), open_(false) {
  exec(db_, "BEGIN IMMEDIATE");
  open_ = true;
}

transaction::~transaction() {
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void transaction::commit() {
  exec(db_, "COMMIT");
  open_ = false;
}

}  // namespace chati::service
