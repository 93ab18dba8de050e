#include "postgres/schema.h"

#include <stdexcept>
#include <string>

#include "change_log_trim.h"
#include "postgres/connection.h"
#include "question/normalize.h"
#include "question/stored_norm.h"
#include "text/utf8.h"

namespace chati::service {
namespace {

// Held while the schema is checked or created, so that two first imports do not both create it.
constexpr const char* schema_lock = "SELECT pg_advisory_xact_lock(4848415449)";

// Questions are unique by normalised form and answer. The index holds their digests because a
// btree entry is limited to about 2.7 kB and questions may be longer.
constexpr const char* schema_v1 = R"sql(
CREATE TABLE chati_bank (
  schema_version integer NOT NULL,
  normalizer_version integer NOT NULL
);
CREATE TABLE question (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  question text NOT NULL,
  answer text NOT NULL,
  options text NOT NULL DEFAULT '',
  type text NOT NULL DEFAULT '',
  norm text NOT NULL
);
CREATE UNIQUE INDEX question_norm_answer ON question ((md5(norm)), (md5(answer)));

-- Every change of a question, in commit order: servers read on from the last position they saw.
CREATE TABLE question_change (
  position bigint PRIMARY KEY,
  id bigint NOT NULL,
  removed boolean NOT NULL
);
CREATE SEQUENCE question_change_position;

CREATE FUNCTION log_question_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  -- One writer at a time, so that positions are taken in commit order: a reader going on from
  -- the last position it saw never passes over a change that commits later with a smaller one.
  LOCK TABLE question_change IN SHARE ROW EXCLUSIVE MODE;
  IF TG_OP = 'DELETE' THEN
    INSERT INTO question_change VALUES (nextval('question_change_position'), OLD.id, true);
  ELSE
    INSERT INTO question_change VALUES (nextval('question_change_position'), NEW.id, false);
  END IF;
  PERFORM pg_notify('chati_bank_change', '');  -- change_channel
  RETURN NULL;
END $$;
CREATE TRIGGER question_changed AFTER INSERT OR UPDATE OR DELETE ON question
  FOR EACH ROW EXECUTE FUNCTION log_question_change();
)sql";

// Version 2 keeps one change-log entry a question (the newest: a reader reads the question's
// content now, so older entries tell it nothing more), stamps entries with the time they were
// written so that edits can trim old ones, and records the highest position trimmed. Entries
// logged before count as written now.
constexpr const char* schema_v2 = R"sql(
ALTER TABLE chati_bank ADD COLUMN change_log_trimmed_through bigint NOT NULL DEFAULT 0;
ALTER TABLE question_change ADD COLUMN written timestamptz NOT NULL DEFAULT now();
DELETE FROM question_change c
  WHERE EXISTS (SELECT 1 FROM question_change n WHERE n.id = c.id AND n.position > c.position);
CREATE UNIQUE INDEX question_change_id ON question_change (id);

CREATE OR REPLACE FUNCTION log_question_change() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  -- One writer at a time, so that positions are taken in commit order: a reader going on from
  -- the last position it saw never passes over a change that commits later with a smaller one.
  LOCK TABLE question_change IN SHARE ROW EXCLUSIVE MODE;
  IF TG_OP = 'DELETE' THEN
    DELETE FROM question_change WHERE id = OLD.id;
    INSERT INTO question_change (position, id, removed) VALUES (nextval('question_change_position'), OLD.id, true);
  ELSIF TG_OP = 'UPDATE' THEN
    DELETE FROM question_change WHERE id = NEW.id;
    INSERT INTO question_change (position, id, removed) VALUES (nextval('question_change_position'), NEW.id, false);
  ELSE
    -- Ids are never given out twice, so a new question has no older entry.
    INSERT INTO question_change (position, id, removed) VALUES (nextval('question_change_position'), NEW.id, false);
  END IF;
  PERFORM pg_notify('chati_bank_change', '');  -- change_channel
  RETURN NULL;
END $$;

UPDATE chati_bank SET schema_version = 2;
)sql";

// Version 3 adds the questions the bank could not answer, counted by the servers (see
// miss_store.h; keys are unique by digest, like questions), and the console's operators (Argon2id
// hashes only) with the audit of what they changed.
constexpr const char* schema_v3 = R"sql(
CREATE TABLE miss (
  key text NOT NULL,
  example text NOT NULL,
  count bigint NOT NULL,
  first_seen bigint NOT NULL,
  last_seen bigint NOT NULL,
  nearest text NOT NULL DEFAULT '',
  nearest_score double precision NOT NULL DEFAULT 0
);
CREATE UNIQUE INDEX miss_key ON miss ((md5(key)));
CREATE INDEX miss_by_count ON miss (count DESC);
CREATE TABLE operator (
  name text PRIMARY KEY,
  password_hash text NOT NULL,
  created bigint NOT NULL
);
CREATE TABLE audit (
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  at bigint NOT NULL,
  operator text NOT NULL,
  action text NOT NULL,
  before_change text NOT NULL DEFAULT '',
  after_change text NOT NULL DEFAULT ''
);
UPDATE chati_bank SET schema_version = 3;
)sql";

// Version 4 marks the audit entries that change a question with it, so that its history is found
// by an index (by digest, as questions are). Entries that answered a miss held it as their
// "before".
constexpr const char* schema_v4 = R"sql(
ALTER TABLE audit ADD COLUMN question text NOT NULL DEFAULT '';
UPDATE audit SET question = before_change WHERE action = '回答未答问题';
CREATE INDEX audit_by_question ON audit ((md5(question)), id);
UPDATE chati_bank SET schema_version = 4;
)sql";

bool has_bank(PGconn* conn) {
  const pg_result r = pg_exec(conn, "SELECT to_regclass('chati_bank') IS NOT NULL");
  return pg_text(r.get(), 0, 0) == "t";
}

// Banks written with older normalising rules get their `norm` column rewritten; a question that
// then has the same form and answer as another is merged into it.
void upgrade_norms(PGconn* conn) {
  pg_prepare(conn, "merge_norm",
             "DELETE FROM question q WHERE id = $1 AND EXISTS (SELECT 1 FROM question o "
             "WHERE md5(o.norm) = md5($2) AND md5(o.answer) = md5(q.answer) AND o.id <> q.id)");
  pg_prepare(conn, "set_norm", "UPDATE question SET norm = $2 WHERE id = $1 AND norm <> $2");
  const pg_result rows =
      pg_exec(conn, "SELECT id, question, answer, options FROM question ORDER BY id");
  for (int i = 0; i < PQntuples(rows.get()); ++i) {
    const std::int64_t id = pg_int(rows.get(), i, 0);
    const std::string norm = stored_norm(pg_text(rows.get(), i, 1), pg_text(rows.get(), i, 2),
                                         pg_text(rows.get(), i, 3));
    const pg_result merged = pg_run(conn, "merge_norm", {id, norm});
    if (std::string_view(PQcmdTuples(merged.get())) == "0") pg_run(conn, "set_norm", {id, norm});
  }
  pg_exec(
      conn,
      ("UPDATE chati_bank SET normalizer_version = " + std::to_string(normalizer_version)).c_str());
}

int stored_schema_version(PGconn* conn) {
  const pg_result r = pg_exec(conn, "SELECT schema_version FROM chati_bank");
  return static_cast<int>(pg_int(r.get(), 0, 0));
}

}  // namespace

int stored_normalizer_version(PGconn* conn) {
  if (!has_bank(conn))
    throw std::runtime_error("no question bank in this database (import into it first)");
  const pg_result r = pg_exec(conn, "SELECT schema_version, normalizer_version FROM chati_bank");
  if (PQntuples(r.get()) != 1)
    throw std::runtime_error("not a question bank (table chati_bank is damaged)");
  if (pg_int(r.get(), 0, 0) > postgres_schema_version) {
    throw std::runtime_error("the bank was made by a newer chati-server (schema version " +
                             std::string(pg_text(r.get(), 0, 0)) + ")");
  }
  return static_cast<int>(pg_int(r.get(), 0, 1));
}

void prepare_schema_for_writing(PGconn* conn) {
  pg_exec(conn, schema_lock);
  if (!has_bank(conn)) {
    pg_exec(conn, schema_v1);
    pg_exec(
        conn,
        ("INSERT INTO chati_bank VALUES (1, " + std::to_string(normalizer_version) + ")").c_str());
  }
  const int normalizers = stored_normalizer_version(conn);
  if (stored_schema_version(conn) < 2) pg_exec(conn, schema_v2);
  if (stored_schema_version(conn) < 3) pg_exec(conn, schema_v3);
  if (stored_schema_version(conn) < 4) pg_exec(conn, schema_v4);
  if (normalizers != normalizer_version) upgrade_norms(conn);
  // A random id made with the bank, outside the numbered layouts: a dump restored elsewhere keeps
  // it, a bank made anew has another.
  const pg_result has_id = pg_exec(conn, "SELECT to_regclass('chati_bank_id') IS NOT NULL");
  if (pg_text(has_id.get(), 0, 0) != "t") {
    pg_exec(conn,
            "CREATE TABLE chati_bank_id (id text NOT NULL);"
            "INSERT INTO chati_bank_id VALUES (md5(gen_random_uuid()::text))");
  }
}

void trim_change_log(PGconn* conn) {
  // Positions are taken in the order of time, so old entries are the log's head: the first entry
  // young enough to keep is found by reading the head only, and everything before it goes.
  const std::string sql =
      "WITH bound AS (SELECT coalesce("
      "  (SELECT position FROM question_change WHERE written >= now() - interval '" +
      std::to_string(change_log_retention.count()) +
      " seconds' ORDER BY position LIMIT 1),"
      "  (SELECT max(position) + 1 FROM question_change)) AS position), "
      "gone AS (DELETE FROM question_change WHERE position < (SELECT position FROM bound) "
      "RETURNING position) "
      "UPDATE chati_bank SET change_log_trimmed_through = "
      "greatest(change_log_trimmed_through, (SELECT max(position) FROM gone))";
  pg_exec(conn, sql.c_str());
}

}  // namespace chati::service
