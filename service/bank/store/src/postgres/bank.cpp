#include "postgres/bank.h"

#include <poll.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

#include "change_log_trim.h"
#include "change_mark.h"
#include "postgres/binary_copy.h"
#include "postgres/connection.h"
#include "postgres/schema.h"
#include "question/normalize.h"
#include "question/stored_norm.h"
#include "text/utf8.h"

namespace chati::service {
namespace {

using clock_type = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often the change log is read when no notification comes: a standby sends none.
constexpr milliseconds poll_interval{250};

// One statement, so that the trimmed position and the entries after it are one snapshot and a
// trim committed in between cannot go unseen. The first row holds the trimmed position alone
// when there are no changes.
const std::string read_changes_sql =
    std::string("SELECT t.trimmed, c.* FROM (SELECT ") + trimmed_through_sql +
    " AS trimmed) t LEFT JOIN LATERAL ("
    "SELECT c.position, c.id, q.id IS NULL, q.question, q.answer, q.options, q.type, q.norm "
    "FROM question_change c LEFT JOIN question q ON q.id = c.id "
    "WHERE c.position > $1 ORDER BY c.position LIMIT $2) c ON true ORDER BY c.position";

// Never below what was trimmed, even when trimming emptied the log.
const std::string last_position_sql =
    std::string("SELECT greatest((SELECT coalesce(max(position), 0) FROM question_change), ") +
    trimmed_through_sql + ")";

class postgresql_bank_reader final : public bank_reader {
 public:
  explicit postgresql_bank_reader(std::string_view url)
      : url_(url), described_(url_without_password(url)) {
    connect();
  }

  std::int64_t read_all(const std::function<void(std::int64_t, const question_view&,
                                                 std::string_view)>& row) override {
    try {
      if (!pg_connected(conn_.get())) connect();
      // One snapshot for the rows and the position, which a standby allows too.
      pg_transaction tx(conn_.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
      const bool fresh = stored_normalizer_version(conn_.get()) == normalizer_version;
      const pg_result last = pg_exec(conn_.get(), last_position_sql.c_str());
      const std::int64_t position = pg_int(last.get(), 0, 0);
      copy_rows(conn_.get(),
                "SELECT id, question, answer, options, type, norm FROM question ORDER BY id",
                [&](std::int64_t id, const std::array<std::string_view, copy_text_columns>& t) {
                  const question_view view{t[0], t[1], t[2], t[3]};
                  if (fresh) {
                    row(id, view, t[4]);
                  } else {
                    row(id, view, stored_norm(view.question, view.answer, view.options));
                  }
                });
      tx.commit();
      fresh_norms_ = fresh;
      return position;
    } catch (const std::runtime_error& e) {
      conn_.reset();
      rethrow_with_context(e, "bank " + described_ + ": cannot read: ");
    }
  }

  std::vector<bank_change> changes_after(std::int64_t position, std::size_t max) override {
    ensure_connected();
    std::vector<bank_change> out;
    std::int64_t trimmed = 0;
    try {
      const pg_result r =
          pg_run(conn_.get(), "read_changes", {position, static_cast<std::int64_t>(max)});
      const int rows = PQntuples(r.get());
      if (rows > 0) trimmed = pg_int(r.get(), 0, 0);
      out.reserve(static_cast<std::size_t>(rows));
      for (int i = 0; i < rows && !PQgetisnull(r.get(), i, 1); ++i) {
        bank_change& c = out.emplace_back();
        c.position = pg_int(r.get(), i, 1);
        c.id = pg_int(r.get(), i, 2);
        // The log names the question; its content now is what the join finds, nothing when removed.
        c.removed = pg_text(r.get(), i, 3) == "t";
        if (c.removed) continue;
        c.row.question = pg_text(r.get(), i, 4);
        c.row.answer = pg_text(r.get(), i, 5);
        c.row.options = pg_text(r.get(), i, 6);
        c.row.type = pg_text(r.get(), i, 7);
        c.norm = fresh_norms_ ? std::string(pg_text(r.get(), i, 8))
                              : stored_norm(c.row.question, c.row.answer, c.row.options);
      }
    } catch (const std::runtime_error& e) {
      // A lost connection is tried again later; so is a query a standby cancelled during replay.
      if (!pg_connected(conn_.get())) lost();
      throw bank_unavailable("bank " + described_ + ": " + e.what());
    }
    if (position < trimmed) {
      throw trimmed_change_log(described_, position, trimmed);
    }
    return out;
  }

  void wait_for_change(milliseconds timeout) override {
    const auto until = clock_type::now() + std::min(timeout, poll_interval);
    if (!listening_) {
      std::this_thread::sleep_until(until);
      return;
    }
    pollfd fd{PQsocket(conn_.get()), POLLIN, 0};
    for (;;) {
      if (PQconsumeInput(conn_.get()) == 0) {
        lost();
        return;
      }
      bool notified = false;
      while (PGnotify* n = PQnotifies(conn_.get())) {
        PQfreemem(n);
        notified = true;
      }
      const auto left = std::chrono::duration_cast<milliseconds>(until - clock_type::now());
      if (notified || left.count() <= 0) return;
      if (poll(&fd, 1, static_cast<int>(left.count()) + 1) == 0) return;
    }
  }

  std::int64_t last_position() override {
    ensure_connected();
    try {
      const pg_result r =
          pg_exec(conn_.get(), "SELECT coalesce(max(position), 0) FROM question_change");
      return pg_int(r.get(), 0, 0);
    } catch (const std::runtime_error& e) {
      if (!pg_connected(conn_.get())) lost();
      throw bank_unavailable("bank " + described_ + ": " + e.what());
    }
  }

  std::string describe() const override { return described_; }

  // The database and the bank's question table, by their object ids: a bank made anew or restored
  // from a dump has another table (a standby has the same ids as its primary).
  std::string identity() override {
    ensure_connected();
    try {
      const pg_result r =
          pg_exec(conn_.get(),
                  "SELECT d.oid || '/' || 'question'::regclass::oid FROM pg_database d "
                  "WHERE d.datname = current_database()");
      // The random id made with the bank, which a copy restored from a dump keeps.
      const pg_result has_id =
          pg_exec(conn_.get(), "SELECT to_regclass('chati_bank_id') IS NOT NULL");
      std::string id;
      if (pg_text(has_id.get(), 0, 0) == "t") {
        const pg_result ids = pg_exec(conn_.get(), "SELECT id FROM chati_bank_id LIMIT 1");
        if (PQntuples(ids.get()) > 0) id = pg_text(ids.get(), 0, 0);
      }
      return std::string(pg_text(r.get(), 0, 0)) + "/" + id;
    } catch (const std::runtime_error& e) {
      if (!pg_connected(conn_.get())) lost();
      throw bank_unavailable("bank " + described_ + ": " + e.what());
    }
  }

  std::string change_mark(std::int64_t position) override {
    if (position == 0) return "start";
    ensure_connected();
    try {
      const pg_result r = pg_run(conn_.get(), "change_mark", {position});
      if (PQntuples(r.get()) == 0) return {};
      std::string content;
      for (int column = 3; column < 7; ++column) (content += pg_text(r.get(), 0, column)) += '\0';
      return change_mark_of(pg_int(r.get(), 0, 0), pg_int(r.get(), 0, 1),
                            pg_text(r.get(), 0, 2) == "t", content);
    } catch (const std::runtime_error& e) {
      if (!pg_connected(conn_.get())) lost();
      throw bank_unavailable("bank " + described_ + ": " + e.what());
    }
  }

 private:
  void connect() {
    conn_ = pg_connect(url_);
    try {
      fresh_norms_ = stored_normalizer_version(conn_.get()) == normalizer_version;
    } catch (const std::runtime_error& e) {
      conn_.reset();
      rethrow_with_context(e, "bank " + described_ + ": ");
    }
    pg_prepare(conn_.get(), "read_changes", read_changes_sql.c_str());
    // `written` read through to_jsonb, as trimmed_through_sql is: a bank of the layout before it
    // has none (0 here), and one statement serves a bank upgraded while the reader is connected.
    pg_prepare(conn_.get(), "change_mark",
               "SELECT c.id, coalesce(floor(extract(epoch FROM (to_jsonb(c) ->> "
               "'written')::timestamptz) * 1000000)::bigint, 0), "
               "q.id IS NULL, q.question, q.answer, q.options, q.type "
               "FROM question_change c LEFT JOIN question q ON q.id = c.id "
               "WHERE c.position = $1");
    // A standby refuses LISTEN; there the poll alone finds changes.
    pg_result in_recovery = pg_exec(conn_.get(), "SELECT pg_is_in_recovery()");
    listening_ = pg_text(in_recovery.get(), 0, 0) != "t";
    if (listening_) pg_exec(conn_.get(), (std::string("LISTEN ") + change_channel).c_str());
  }

  // Connects again after a lost connection. The caller paces the attempts: it waits (growing
  // pauses, or wait_for_change) after each bank_unavailable.
  void ensure_connected() {
    if (pg_connected(conn_.get())) return;
    try {
      connect();
    } catch (const std::runtime_error& e) {
      lost();
      throw bank_unavailable(e.what());
    }
  }

  void lost() {
    conn_.reset();
    listening_ = false;
  }

  std::string url_;
  std::string described_;
  pg_connection conn_;
  bool listening_ = false;
  bool fresh_norms_ = true;
};

class postgresql_bank_edit final : public bank_edit {
 public:
  explicit postgresql_bank_edit(std::string_view url)
      : described_(url_without_password(url)), conn_(pg_connect(url)), tx_(conn_.get()) {
    try {
      refuse_standby();
      prepare_schema_for_writing(conn_.get());
      // Taken before the first change, so that two edits wait for each other here instead of
      // deadlocking on each other's rows later (the change-log trigger takes the same lock).
      pg_exec(conn_.get(), "LOCK TABLE question_change IN SHARE ROW EXCLUSIVE MODE");
      prepare_statements();
    } catch (const std::runtime_error& e) {
      rethrow_with_context(e, "bank " + described_ + ": ");
    }
  }

  outcome add(const question_row& row, std::string_view norm) override {
    const pg_result r =
        pg_run(conn_.get(), "add", {row.question, row.answer, row.options, row.type, norm});
    return pg_text(r.get(), 0, 0) == "1" ? outcome::added : outcome::merged;
  }

  // The question keeps its oldest row, which takes the new answer; other answers it had are
  // dropped.
  outcome replace(const question_row& row, std::string_view norm) override {
    const pg_result first = pg_run(conn_.get(), "first_of_norm", {norm});
    if (PQntuples(first.get()) == 0) return outcome::unknown;
    const std::int64_t id = pg_int(first.get(), 0, 0);
    pg_run(conn_.get(), "remove_others", {norm, id});
    pg_run(conn_.get(), "update", {row.question, row.answer, row.options, row.type, id});
    return outcome::replaced;
  }

  outcome remove(std::string_view norm, std::string_view answer) override {
    const pg_result r = pg_run(conn_.get(), "remove", {norm, answer});
    return std::string_view(PQcmdTuples(r.get())) == "0" ? outcome::unknown : outcome::removed;
  }

  void commit() override {
    trim_change_log(conn_.get());
    tx_.commit();
  }

 private:
  // A standby would refuse the first write in PostgreSQL's own words; say instead what it is and
  // where edits go. Its primary shows in pg_stat_wal_receiver to roles that may read statistics
  // (the database's superuser, pg_read_all_stats); to others it is "its primary".
  void refuse_standby() {
    const pg_result r = pg_exec(conn_.get(),
                                "SELECT pg_is_in_recovery(), w.sender_host, w.sender_port "
                                "FROM (SELECT 1) one LEFT JOIN pg_stat_wal_receiver w ON true");
    if (pg_text(r.get(), 0, 0) != "t") return;
    std::string primary = "its primary";
    if (!PQgetisnull(r.get(), 0, 1) && !PQgetisnull(r.get(), 0, 2)) {
      const std::string host(pg_text(r.get(), 0, 1)), port(pg_text(r.get(), 0, 2));
      const std::string user = PQuser(conn_.get()), database = PQdb(conn_.get());
      primary +=
          host.starts_with('/')
              ? ", postgresql:///" + database + "?host=" + host + "&port=" + port + "&user=" + user
              : ", postgresql://" + user + "@" + host + ":" + port + "/" + database;
    }
    throw std::runtime_error("a read-only standby: import and remove go to " + primary);
  }

  void prepare_statements() {
    // One round trip per question: a duplicate is merged by the second part when the first adds
    // nothing.
    pg_prepare(conn_.get(), "add",
               "WITH added AS (INSERT INTO question(question, answer, options, type, norm) "
               "VALUES ($1, $2, $3, $4, $5) ON CONFLICT ((md5(norm)), (md5(answer))) DO NOTHING "
               "RETURNING 1), "
               "filled AS (UPDATE question SET "
               "options = CASE WHEN options = '' THEN $3 ELSE options END, "
               "type = CASE WHEN type = '' THEN $4 ELSE type END "
               "WHERE md5(norm) = md5($5) AND md5(answer) = md5($2) "
               "AND ((options = '' AND $3 <> '') OR (type = '' AND $4 <> '')) RETURNING 1) "
               "SELECT count(*) FROM added");
    pg_prepare(conn_.get(), "first_of_norm",
               "SELECT id FROM question WHERE md5(norm) = md5($1) ORDER BY id LIMIT 1");
    pg_prepare(conn_.get(), "remove_others",
               "DELETE FROM question WHERE md5(norm) = md5($1) AND id <> $2");
    pg_prepare(
        conn_.get(), "update",
        "UPDATE question SET question = $1, answer = $2, options = $3, type = $4 WHERE id = $5");
    pg_prepare(conn_.get(), "remove",
               "DELETE FROM question WHERE md5(norm) = md5($1) AND ($2 = '' OR answer = $2)");
  }

  std::string described_;
  pg_connection conn_;
  pg_transaction tx_;
};

}  // namespace

std::unique_ptr<bank_reader> open_postgresql_bank_reader(std::string_view url) {
  return std::make_unique<postgresql_bank_reader>(url);
}

std::unique_ptr<bank_edit> begin_postgresql_bank_edit(std::string_view url) {
  return std::make_unique<postgresql_bank_edit>(url);
}

}  // namespace chati::service
