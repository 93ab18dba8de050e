/*
 * Stores the console's operator accounts and the audit log of their changes in PostgreSQL. The
 * constructor connects and brings the schema up to date. Each method prepares the unnamed
 * statement and runs it at once; every prepare replaces the previous unnamed statement, so each
 * prepare and its run must stay next to each other. Errors reach the caller as the connection
 * helpers throw them.
 */
#include <algorithm>
#include <stdexcept>
#include <string>

#include "postgres/connection.h"
#include "postgres/schema.h"
#include "postgres/stores.h"
#include "question/question_index.h"
#include "store/operator_store.h"

namespace chati::service {
namespace {

class postgresql_operator_store final : public operator_store {
 public:
  // pg_connect throws bank_unavailable when it cannot connect; the schema lock is held until
  // COMMIT.
  explicit postgresql_operator_store(std::string_view url) : conn_(pg_connect(url)) {
    pg_exec(conn_.get(), "BEGIN");
    prepare_schema_for_writing(conn_.get());
    pg_exec(conn_.get(), "COMMIT");
  }

  // With ON CONFLICT DO NOTHING, an existing name inserts no row: "0" tuples, so false; true only
  // when one row was inserted.
  bool add(const operator_account& account) override {
    pg_prepare(conn_.get(), "",
               "INSERT INTO operator(name, password_hash, created) VALUES ($1, $2, $3) "
               "ON CONFLICT (name) DO NOTHING");
    const pg_result r =
        pg_run(conn_.get(), "", {account.name, account.password_hash, account.created});
    return std::string_view(PQcmdTuples(r.get())) == "1";
  }

  // True when any row was deleted; an unknown name gives "0", so false.
  bool remove(std::string_view name) override {
    pg_prepare(conn_.get(), "", "DELETE FROM operator WHERE name = $1");
    const pg_result r = pg_run(conn_.get(), "", {name});
    return std::string_view(PQcmdTuples(r.get())) != "0";
  }

  std::vector<operator_account> list() override {
    return accounts(
        pg_exec(conn_.get(), "SELECT name, password_hash, created FROM operator ORDER BY name"));
  }

  // name is the primary key, so at most one row comes back.
  std::optional<operator_account> find(std::string_view name) override {
    pg_prepare(conn_.get(), "",
               "SELECT name, password_hash, created FROM operator WHERE name = $1");
    auto found = accounts(pg_run(conn_.get(), "", {name}));
    if (found.empty()) return std::nullopt;
    return found.front();
  }

  void record(const audit_entry& entry) override {
    pg_prepare(conn_.get(), "",
               "INSERT INTO audit(at, operator, action, before_change, after_change, question) "
               "VALUES ($1, $2, $3, $4, $5, $6)");
    pg_run(
        conn_.get(), "",
        {entry.at, entry.operator_name, entry.action, entry.before, entry.after, entry.question});
  }

  // Everything here runs in one pg_transaction: if any step throws, its destructor rolls back, so
  // the audit entry and its question links are kept together or not at all.
  void record_file_change(const audit_entry& entry,
                          const std::vector<std::int64_t>& question_keys) override {
    pg_transaction tx(conn_.get());
    // Made with the first file change: banks written before have none.
    pg_exec(conn_.get(),
            "CREATE TABLE IF NOT EXISTS audit_question (question_key bigint NOT NULL, "
            "audit_id bigint NOT NULL, PRIMARY KEY (question_key, audit_id))");
    pg_prepare(conn_.get(), "",
               "INSERT INTO audit(at, operator, action, before_change, after_change, question) "
               "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id");
    // RETURNING id gives the new entry's identity, which each link row needs.
    const pg_result made = pg_run(
        conn_.get(), "",
        {entry.at, entry.operator_name, entry.action, entry.before, entry.after, entry.question});
    const std::int64_t id = pg_int(made.get(), 0, 0);
    // In batches, each an array of keys: one round trip for thousands of rows.
    constexpr std::size_t batch = 10000;
    // Each batch becomes an array literal such as "{7,12,9}". For 25000 keys the batches cover 0
    // to 9999, 10000 to 19999 and 20000 to 24999: three inserts. With no keys, only the audit
    // entry is written.
    for (std::size_t from = 0; from < question_keys.size(); from += batch) {
      std::string keys = "{";
      for (std::size_t i = from; i < std::min(question_keys.size(), from + batch); ++i) {
        if (i > from) keys += ',';
        keys += std::to_string(question_keys[i]);
      }
      keys += '}';
      // The text is cast to bigint[] on the server. DISTINCT and ON CONFLICT DO NOTHING let a key
      // repeated in the list, or already linked, pass without error.
      pg_prepare(conn_.get(), "",
                 "INSERT INTO audit_question(question_key, audit_id) "
                 "SELECT DISTINCT unnest($1::text::bigint[]), $2::bigint ON CONFLICT DO NOTHING");
      // pg_param keeps only a pointer into `keys`, which lives until this call returns.
      pg_run(conn_.get(), "", {std::string_view(keys), id});
    }
    tx.commit();
  }

  // Newest first, by id.
  std::vector<audit_entry> audit(std::size_t limit, std::size_t skip) override {
    pg_prepare(conn_.get(), "",
               "SELECT id, at, operator, action, before_change, after_change, question FROM audit "
               "ORDER BY id DESC LIMIT $1 OFFSET $2");
    const pg_result r = pg_run(conn_.get(), "",
                               {static_cast<std::int64_t>(limit), static_cast<std::int64_t>(skip)});
    return entries(r);
  }

  std::vector<audit_entry> audit_about(std::string_view question, std::size_t limit) override {
    // Looks for audit_question only in the current schema, the one record_file_change creates it
    // in.
    const bool file_changes =
        pg_int(pg_exec(conn_.get(),
                       "SELECT count(*) FROM pg_class WHERE relname = 'audit_question' "
                       "AND relnamespace = current_schema()::regnamespace")
                   .get(),
               0, 0) > 0;
    // By digest, as the index has it (a long question would not fit a B-tree entry).
    const std::string sql =
        std::string(
            "SELECT id, at, operator, action, before_change, after_change, question "
            "FROM audit WHERE id IN (SELECT id FROM audit WHERE md5(question) = "
            "md5($1::text) AND question = $1::text") +
        (file_changes ? " UNION SELECT audit_id FROM audit_question WHERE question_key = $3"
                      : " AND $3::bigint IS NOT NULL") +
        ") ORDER BY id DESC LIMIT $2";
    // Without audit_question, "$3::bigint IS NOT NULL" still uses $3 and gives it a type, so the
    // three parameters are valid in both forms. Matching by digest uses the index; comparing the
    // full text as well keeps out other questions that share a digest.
    pg_prepare(conn_.get(), "", sql.c_str());
    // The key is computed from the question as given, for the audit_question lookup.
    const std::int64_t key = audit_question_key(query_key(question));
    return entries(pg_run(conn_.get(), "", {question, static_cast<std::int64_t>(limit), key}));
  }

 private:
  // Column positions follow the SELECTs in audit and audit_about: id, at, operator, action,
  // before, after, question.
  static std::vector<audit_entry> entries(const pg_result& r) {
    std::vector<audit_entry> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      out.push_back({pg_int(r.get(), i, 0), pg_int(r.get(), i, 1),
                     std::string(pg_text(r.get(), i, 2)), std::string(pg_text(r.get(), i, 3)),
                     std::string(pg_text(r.get(), i, 4)), std::string(pg_text(r.get(), i, 5)),
                     std::string(pg_text(r.get(), i, 6))});
    }
    return out;
  }

  static std::vector<operator_account> accounts(const pg_result& r) {
    std::vector<operator_account> out;
    for (int i = 0; i < PQntuples(r.get()); ++i) {
      out.push_back({std::string(pg_text(r.get(), i, 0)), std::string(pg_text(r.get(), i, 1)),
                     pg_int(r.get(), i, 2)});
    }
    return out;
  }

  pg_connection conn_;
};

}  // namespace

std::unique_ptr<operator_store> open_postgresql_operator_store(std::string_view url) {
  return std::make_unique<postgresql_operator_store>(url);
}

}  // namespace chati::service
