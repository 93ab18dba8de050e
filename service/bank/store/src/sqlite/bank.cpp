#include "sqlite/bank.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

#include "change_log_trim.h"
#include "question/stored_norm.h"
#include "sqlite/change_log_writer.h"
#include "sqlite/connection.h"
#include "sqlite/question_keys.h"
#include "sqlite/schema.h"

namespace chati::service {
namespace {

// How often a follower looks at the file's data version: cheap (no disk access while nothing
// changed), and well inside the time a change may take to be answered.
constexpr std::chrono::milliseconds data_version_poll{150};

// Which file a path names: another device or inode means the file was replaced (moved over it,
// or deleted and written anew), and a connection opened before still reads the old one. The birth
// time tells apart a new file that was given the inode number a removed one freed; where the file
// system keeps none it is zero.
struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
  std::int64_t born_s = 0;
  std::uint32_t born_ns = 0;
  bool operator==(const file_identity&) const = default;
};

std::optional<file_identity> identity_of(const std::filesystem::path& file) {
  struct statx st {};
  if (statx(AT_FDCWD, file.c_str(), 0, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
  file_identity id{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino};
  if (st.stx_mask & STATX_BTIME) {
    id.born_s = st.stx_btime.tv_sec;
    id.born_ns = st.stx_btime.tv_nsec;
  }
  return id;
}

class sqlite_bank_reader final : public bank_reader {
 public:
  explicit sqlite_bank_reader(const std::filesystem::path& bank) : bank_(bank) { open(); }

  std::int64_t read_all(const std::function<void(std::int64_t, const question_view&,
                                                 std::string_view)>& row) override {
    try {
      // One state of the bank for the rows and the change-log position.
      sqlite_transaction tx(db_.get(), sqlite_transaction::kind::deferred);
      // Never below what was trimmed, even when trimming emptied the log.
      const std::int64_t position =
          has_change_log(db_.get())
              ? std::max(
                    sqlite_number(db_.get(), "SELECT coalesce(max(position), 0) FROM change_log"),
                    change_log_trimmed_through(db_.get()))
              : 0;
      const bool fresh = has_current_norms(db_.get());
      sqlite_statement st(
          db_.get(), "SELECT id, question, answer, options, type, norm FROM question ORDER BY id");
      while (st.step()) {
        // Each column is fetched once and before the next, as sqlite3_column_text requires.
        question_view q;
        q.question = st.text(1);
        q.answer = st.text(2);
        q.options = st.text(3);
        q.type = st.text(4);
        const std::string_view norm = st.text(5);
        if (fresh) {
          row(st.integer(0), q, norm);
        } else {
          row(st.integer(0), q, stored_norm(q.question, q.answer, q.options));
        }
      }
      return position;
    } catch (const std::runtime_error& e) {
      rethrow_with_context(e, "bank " + bank_.string() + ": cannot read: ");
    }
  }

  std::vector<bank_change> changes_after(std::int64_t position, std::size_t max) override {
    still_there();
    if (replaced()) {
      open();
      throw change_log_gap("bank " + bank_.string() +
                           ": the file was replaced by another; read it whole again");
    }
    std::vector<bank_change> out;
    // The trimmed position and the entries after it are read in one state of the bank, so that a
    // trim committed in between cannot go unseen.
    sqlite_transaction tx(db_.get(), sqlite_transaction::kind::deferred);
    if (!has_change_log(db_.get())) return out;
    const std::int64_t trimmed = change_log_trimmed_through(db_.get());
    if (position < trimmed) {
      throw trimmed_change_log(bank_.string(), position, trimmed);
    }
    // A position this bank never gave out: another bank was copied into the file (cp keeps the
    // file, so its device and inode do not tell).
    const std::int64_t last_given = sqlite_number(
        db_.get(),
        "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'change_log'), 0)");
    if (position > last_given) {
      throw change_log_gap("bank " + bank_.string() +
                           ": the file now holds another bank (its change log ends at " +
                           std::to_string(last_given) + ", before " + std::to_string(position) +
                           "); read it whole again");
    }
    if (!changes_) {
      changes_ = sqlite_statement(
          db_.get(),
          "SELECT c.position, c.question_id, q.question, q.answer, q.options, q.type, q.norm "
          "FROM change_log c LEFT JOIN question q ON q.id = c.question_id "
          "WHERE c.position > ?1 ORDER BY c.position LIMIT ?2");
    }
    changes_.bind({position, static_cast<std::int64_t>(std::min<std::size_t>(max, INT64_MAX))});
    while (changes_.step()) {
      bank_change& c = out.emplace_back();
      c.position = changes_.integer(0);
      c.id = changes_.integer(1);
      // The log names the question; its content now is what the join finds, nothing when removed.
      c.removed = changes_.is_null(2);
      if (!c.removed) {
        c.row = {std::string(changes_.text(2)), std::string(changes_.text(3)),
                 std::string(changes_.text(4)), std::string(changes_.text(5))};
        c.norm = changes_.text(6);
      }
    }
    return out;
  }

  std::int64_t last_position() override {
    if (!has_change_log(db_.get())) return 0;
    return sqlite_number(db_.get(), "SELECT coalesce(max(position), 0) FROM change_log");
  }

  void wait_for_change(std::chrono::milliseconds timeout) override {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::int64_t version = sqlite_number(db_.get(), "PRAGMA data_version");
      if (version != data_version_ || replaced()) {
        data_version_ = version;
        return;
      }
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(left, data_version_poll));
    }
  }

  std::string describe() const override { return bank_.string(); }

  // The file that is open, and the bank's own id as it was when opened: another file in its
  // place is another bank, and so was another bank copied into this file before it was opened.
  std::string identity() override {
    return std::to_string(opened_.device) + ":" + std::to_string(opened_.inode) + ":" +
           std::to_string(opened_.born_s) + "." + std::to_string(opened_.born_ns) + ":" + id_;
  }

  std::string change_mark(std::int64_t position) override {
    try {
      return change_log_mark(db_.get(), position);
    } catch (const std::runtime_error& e) {
      rethrow_with_context(e, "bank " + bank_.string() + ": cannot read: ");
    }
  }

 private:
  // Opens the file the path names now. The path is looked at before and after, so that a file
  // replaced while it is opened is not taken for the one that was opened.
  void open() {
    for (;;) {
      const auto before = identity_of(bank_);
      sqlite_connection db = open_bank_file_for_reading(bank_);
      const auto after = identity_of(bank_);
      if (before != after || !after) continue;
      changes_ = sqlite_statement();
      db_ = std::move(db);
      opened_ = *after;
      id_ = bank_id(db_.get());
      data_version_ = sqlite_number(db_.get(), "PRAGMA data_version");
      return;
    }
  }

  // A bank removed or emptied (truncated in place) is gone, though the file that is open still
  // reads as it was: the server answers from memory and says that it cannot read its bank.
  void still_there() const {
    struct stat st {};
    if (stat(bank_.c_str(), &st) != 0)
      throw bank_unavailable("bank " + bank_.string() + ": the file is gone");
    if (st.st_size == 0) throw bank_unavailable("bank " + bank_.string() + ": the file is empty");
  }

  // Whether the path now names another file (a missing one is still_there's to tell).
  bool replaced() const {
    const auto now = identity_of(bank_);
    return now && *now != opened_;
  }

  std::filesystem::path bank_;
  sqlite_connection db_;
  file_identity opened_;
  std::string id_;            // the bank's random id, read when opened
  sqlite_statement changes_;  // prepared on db_
  std::int64_t data_version_ = 0;
};

// Rows an edit adds one by one into the (norm, answer) index before it builds the index anew
// instead (at least as many as the bank held): inserted in random order, the index of a large
// bank no longer fits the page cache, and each row cost a page read and a page written back,
// where sorting all rows at the end reads and writes each page once.
constexpr std::int64_t rows_before_index_rebuild = 65536;

class sqlite_bank_edit final : public bank_edit {
 public:
  explicit sqlite_bank_edit(const std::filesystem::path& bank)
      : db_(open_edited(bank)),
        tx_(db_.get()),
        log_(db_.get()),
        insert_(db_.get(),
                "INSERT INTO question(question, answer, options, type, norm) "
                "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(norm, answer) DO NOTHING"),
        fill_(db_.get(),
              "UPDATE question SET "
              "options = CASE WHEN options = '' THEN ?3 ELSE options END, "
              "type = CASE WHEN type = '' THEN ?4 ELSE type END "
              "WHERE norm = ?5 AND answer = ?2 AND ((options = '' AND ?3 <> '') OR "
              "(type = '' AND ?4 <> '')) RETURNING id"),
        first_of_norm_(db_.get(), "SELECT id FROM question WHERE norm = ?1 ORDER BY id LIMIT 1"),
        remove_others_(db_.get(), "DELETE FROM question WHERE norm = ?1 AND id <> ?2 RETURNING id"),
        update_(db_.get(),
                "UPDATE question SET question = ?1, answer = ?2, options = ?3, type = ?4 WHERE id "
                "= ?5"),
        remove_(db_.get(),
                "DELETE FROM question WHERE norm = ?1 AND (?2 = '' OR answer = ?2) RETURNING id"),
        adds_before_rebuild_(
            std::max(rows_before_index_rebuild,
                     sqlite_number(db_.get(), "SELECT coalesce(max(id), 0) FROM question"))) {}

  // A question whose normalised form and answer are already in the bank is merged: stored once,
  // missing options or type filled in.
  outcome add(const question_row& row, std::string_view norm) override {
    if (keys_) return add_without_index(row, norm);
    insert_.run({row.question, row.answer, row.options, row.type, norm});
    if (sqlite3_changes(db_.get()) > 0) {
      log_.added(sqlite3_last_insert_rowid(db_.get()));
      if (--adds_before_rebuild_ == 0) drop_key_index();
      return outcome::added;
    }
    log_changed_rows(fill_.bind({row.question, row.answer, row.options, row.type, norm}));
    return outcome::merged;
  }

  // The question keeps its oldest row, which takes the new answer; other answers it had are
  // dropped.
  outcome replace(const question_row& row, std::string_view norm) override {
    build_key_index();
    if (!first_of_norm_.bind({norm}).step()) return outcome::unknown;
    const std::int64_t id = first_of_norm_.integer(0);
    first_of_norm_.reset();
    log_changed_rows(remove_others_.bind({norm, id}));
    update_.run({row.question, row.answer, row.options, row.type, id});
    log_.changed(id);
    return outcome::replaced;
  }

  outcome remove(std::string_view norm, std::string_view answer) override {
    build_key_index();
    return log_changed_rows(remove_.bind({norm, answer})) ? outcome::removed : outcome::unknown;
  }

  void commit() override {
    build_key_index();
    log_.write();
    trim_change_log(db_.get());
    tx_.commit();
  }

 private:
  static sqlite_connection open_edited(const std::filesystem::path& bank) {
    sqlite_connection db = open_bank_file_for_writing(bank);
    log_changes_without_triggers(db.get());
    return db;
  }

  // Notes the ids a statement returns as changed; returns how many.
  std::size_t log_changed_rows(sqlite_statement& returning_ids) {
    std::size_t n = 0;
    for (; returning_ids.step(); ++n) log_.changed(returning_ids.integer(0));
    return n;
  }

  // From here on the edit finds questions by their keys in memory, and the index is built again
  // before anything else needs it. In the edit's transaction: a killed import leaves the index as
  // it was.
  void drop_key_index() {
    if (sqlite_number(db_.get(), "SELECT count(*) FROM question WHERE id = " +
                                     std::to_string(question_keys::no_id))) {
      return;
    }
    keys_.emplace();
    sqlite_statement all(db_.get(), "SELECT id, norm, answer FROM question");
    while (all.step()) keys_->insert(question_keys::hash(all.text(1), all.text(2)), all.integer(0));
    sqlite_exec(db_.get(), "DROP INDEX question_norm_answer");
    append_ = sqlite_statement(
        db_.get(),
        "INSERT INTO question(question, answer, options, type, norm) VALUES(?1, ?2, ?3, ?4, ?5)");
    key_of_ = sqlite_statement(db_.get(), "SELECT norm, answer FROM question WHERE id = ?1");
    fill_by_id_ = sqlite_statement(
        db_.get(),
        "UPDATE question SET "
        "options = CASE WHEN options = '' THEN ?1 ELSE options END, "
        "type = CASE WHEN type = '' THEN ?2 ELSE type END "
        "WHERE id = ?3 AND ((options = '' AND ?1 <> '') OR (type = '' AND ?2 <> '')) "
        "RETURNING id");
  }

  void build_key_index() {
    if (!keys_) return;
    keys_.reset();
    append_ = sqlite_statement();
    key_of_ = sqlite_statement();
    fill_by_id_ = sqlite_statement();
    sqlite_exec(db_.get(), question_key_index);
  }

  outcome add_without_index(const question_row& row, std::string_view norm) {
    const std::uint64_t hash = question_keys::hash(norm, row.answer);
    const std::int64_t same = keys_->find(hash, [&](std::int64_t id) {
      key_of_.bind({id});
      const bool found = key_of_.step() && key_of_.text(0) == norm && key_of_.text(1) == row.answer;
      key_of_.reset();
      return found;
    });
    if (same != question_keys::no_id) {
      log_changed_rows(fill_by_id_.bind({row.options, row.type, same}));
      return outcome::merged;
    }
    append_.run({row.question, row.answer, row.options, row.type, norm});
    const std::int64_t id = sqlite3_last_insert_rowid(db_.get());
    keys_->insert(hash, id);
    log_.added(id);
    return outcome::added;
  }

  sqlite_connection db_;
  sqlite_transaction tx_;
  change_log_writer log_;
  sqlite_statement insert_, fill_, first_of_norm_, remove_others_, update_, remove_;
  std::int64_t adds_before_rebuild_;
  std::optional<question_keys> keys_;              // while the index is dropped
  sqlite_statement append_, key_of_, fill_by_id_;  // while the index is dropped
};

}  // namespace

std::unique_ptr<bank_reader> open_sqlite_bank_reader(const std::filesystem::path& bank) {
  return std::make_unique<sqlite_bank_reader>(bank);
}

std::unique_ptr<bank_edit> begin_sqlite_bank_edit(const std::filesystem::path& bank) {
  return std::make_unique<sqlite_bank_edit>(bank);
}

}  // namespace chati::service
