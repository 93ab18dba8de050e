#pragma once

#include <gtest/gtest.h>

#include <string>

#include "postgres/connection.h"
#include "postgres/schema.h"
#include "private_cluster.h"
#include "question/normalize.h"
#include "sqlite/connection.h"
#include "sqlite/schema.h"
#include "temp_dir.h"

namespace chati::service::testing {

// Each kind of bank is a class: an object is a new, empty bank, removed with it; name() is what the
// commands take as --bank; the rest reads and changes what the bank stores with its own SQL, to
// set up old layouts and old entries and to look at the change log.

// A bank file.
class sqlite_bank {
 public:
  static constexpr const char* kind = "sqlite";
  std::string name() const { return (dir_ / "bank.sqlite").string(); }
  std::int64_t number(const std::string& sql) const { return sqlite_number(open().get(), sql); }
  void run(const std::string& sql) const { sqlite_exec(open().get(), sql); }

  std::int64_t log_entries() const { return number("SELECT count(*) FROM change_log"); }
  std::int64_t trimmed_through() const {
    return number("SELECT trimmed_through FROM change_log_trim");
  }
  // As if every entry of the log had been written 8 days ago.
  void age_change_log() const { run("UPDATE change_log SET written = written - 8 * 86400"); }
  std::int64_t layout() const { return number("SELECT max(version) FROM bank_schema"); }
  static constexpr int current_layout = sqlite_schema_version;
  void pretend_newer_layout() const {
    run("INSERT INTO bank_schema VALUES(" + std::to_string(current_layout + 1) + ")");
  }
  void pretend_older_normalizer() const {
    run("PRAGMA user_version = " + std::to_string(normalizer_version - 1));
  }

  // The layout before the log was trimmed, frozen as banks were made then: every change a row.
  void make_bank_of_the_previous_layout() const {
    run("CREATE TABLE question(id INTEGER PRIMARY KEY, question TEXT NOT NULL, answer TEXT NOT "
        "NULL,"
        " options TEXT NOT NULL DEFAULT '', type TEXT NOT NULL DEFAULT '', norm TEXT NOT NULL);"
        "CREATE UNIQUE INDEX question_norm_answer ON question(norm, answer);"
        "CREATE TABLE change_log(position INTEGER PRIMARY KEY AUTOINCREMENT, question_id INTEGER "
        "NOT NULL);"
        "CREATE TRIGGER question_added AFTER INSERT ON question BEGIN"
        "  INSERT INTO change_log(question_id) VALUES(new.id); END;"
        "CREATE TRIGGER question_changed AFTER UPDATE ON question BEGIN"
        "  INSERT INTO change_log(question_id) VALUES(new.id); END;"
        "CREATE TRIGGER question_removed AFTER DELETE ON question BEGIN"
        "  INSERT INTO change_log(question_id) VALUES(old.id); END;"
        "CREATE TABLE bank_schema(version INTEGER NOT NULL);"
        "INSERT INTO bank_schema VALUES(2);"
        "PRAGMA application_id = 1128813641;"
        "PRAGMA user_version = " +
        std::to_string(normalizer_version));
  }

 private:
  sqlite_connection open() const {
    return sqlite_open(name(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  }

  temp_dir dir_;
};

// A bank in a schema of its own in the program's PostgreSQL cluster (the bank's URL puts it first
// on the search path).
class postgresql_bank {
 public:
  static constexpr const char* kind = "postgresql";
  postgresql_bank() : schema_("bank_" + std::to_string(++made_)), admin_(pg_connect(primary())) {
    pg_exec(admin_.get(), ("CREATE SCHEMA " + schema_ + "; SET search_path = " + schema_).c_str());
    url_ = primary() + (primary().find('?') == std::string::npos ? "?" : "&") +
           "options=-csearch_path%3D" + schema_;
  }
  ~postgresql_bank() {
    pg_result(
        PQexec(admin_.get(),
               ("SET client_min_messages = warning; DROP SCHEMA " + schema_ + " CASCADE").c_str()));
  }
  postgresql_bank(const postgresql_bank&) = delete;
  postgresql_bank& operator=(const postgresql_bank&) = delete;

  const std::string& name() const { return url_; }
  std::int64_t number(const std::string& sql) const {
    return pg_int(pg_exec(admin_.get(), sql.c_str()).get(), 0, 0);
  }
  void run(const std::string& sql) const { pg_exec(admin_.get(), sql.c_str()); }

  std::int64_t log_entries() const { return number("SELECT count(*) FROM question_change"); }
  std::int64_t trimmed_through() const {
    return number("SELECT change_log_trimmed_through FROM chati_bank");
  }
  void age_change_log() const {
    run("UPDATE question_change SET written = written - interval '8 days'");
  }
  std::int64_t layout() const { return number("SELECT schema_version FROM chati_bank"); }
  static constexpr int current_layout = postgres_schema_version;
  void pretend_newer_layout() const {
    run("UPDATE chati_bank SET schema_version = schema_version + 1");
  }
  void pretend_older_normalizer() const {
    run("UPDATE chati_bank SET normalizer_version = normalizer_version - 1");
  }

  // The first layout, frozen as banks were made before their log was trimmed: every change a row.
  void make_bank_of_the_previous_layout() const {
    run(R"sql(
CREATE TABLE chati_bank (schema_version integer NOT NULL, normalizer_version integer NOT NULL);
CREATE TABLE question (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, question text NOT NULL,
  answer text NOT NULL, options text NOT NULL DEFAULT '', type text NOT NULL DEFAULT '', norm text NOT NULL);
CREATE UNIQUE INDEX question_norm_answer ON question ((md5(norm)), (md5(answer)));
CREATE TABLE question_change (position bigint PRIMARY KEY, id bigint NOT NULL, removed boolean NOT NULL);
CREATE SEQUENCE question_change_position;
CREATE FUNCTION log_question_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  LOCK TABLE question_change IN SHARE ROW EXCLUSIVE MODE;
  IF TG_OP = 'DELETE' THEN
    INSERT INTO question_change VALUES (nextval('question_change_position'), OLD.id, true);
  ELSE
    INSERT INTO question_change VALUES (nextval('question_change_position'), NEW.id, false);
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER question_changed AFTER INSERT OR UPDATE OR DELETE ON question
  FOR EACH ROW EXECUTE FUNCTION log_question_change();
)sql");
    run("INSERT INTO chati_bank VALUES (1, " + std::to_string(normalizer_version) + ")");
  }

 private:
  static const std::string& primary() { return program_cluster().primary_url(); }

  static inline int made_ = 0;
  std::string schema_;
  pg_connection admin_;
  std::string url_;
};

// Typed tests run on every kind of bank, named after it.
struct kind_names {
  template <typename Bank>
  static std::string GetName(int) {
    return Bank::kind;
  }
};
using bank_kinds = ::testing::Types<sqlite_bank, postgresql_bank>;

}  // namespace chati::service::testing
