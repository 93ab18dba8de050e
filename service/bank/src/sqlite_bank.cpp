#include "sqlite_bank.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <thread>

#include "bank_file.h"
#include "change_log_trim.h"

namespace chati::service {
namespace {

// How often a follower looks at the file's data version: cheap (no disk access while nothing
// changed), and well inside the time a change may take to be answered.
constexpr std::chrono::milliseconds data_version_poll{150};

std::string column_text(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col))) : std::string();
}

void bind_text(sqlite3_stmt* st, int i, std::string_view s) {
  sqlite3_bind_text(st, i, s.empty() ? "" : s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
}

std::int64_t single_int(sqlite3* db, const char* sql) {
  auto st = prepare(db, sql);
  if (sqlite3_step(st.get()) != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
  return sqlite3_column_int64(st.get(), 0);
}

// A read transaction, so that the rows and the change-log position are one state of the bank.
class read_transaction {
 public:
  explicit read_transaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN"); }
  ~read_transaction() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }
  read_transaction(const read_transaction&) = delete;
  read_transaction& operator=(const read_transaction&) = delete;

 private:
  sqlite3* db_;
};

// Which file a path names: another device or inode means the file was replaced (moved over it,
// or deleted and written anew), and a connection opened before still reads the old one.
struct file_identity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const file_identity&) const = default;
};

std::optional<file_identity> identity_of(const std::filesystem::path& file) {
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) return std::nullopt;
  return file_identity{st.st_dev, st.st_ino};
}

class sqlite_bank_reader final : public bank_reader {
 public:
  explicit sqlite_bank_reader(const std::filesystem::path& bank) : bank_(bank) { open(); }

  std::int64_t read_all(
      const std::function<void(std::int64_t, const question_view&, std::string_view)>& row) override {
    try {
      read_transaction tx(db_.get());
      // Never below what was trimmed, even when trimming emptied the log.
      const std::int64_t position =
          has_change_log(db_.get())
              ? std::max(single_int(db_.get(), "SELECT coalesce(max(position), 0) FROM change_log"),
                         change_log_trimmed_through(db_.get()))
              : 0;
      read_bank(db_.get(), row);
      return position;
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("bank " + bank_.string() + ": cannot read: " + e.what());
    }
  }

  std::vector<bank_change> changes_after(std::int64_t position, std::size_t max) override {
    still_there();
    if (replaced()) {
      open();
      throw change_log_gap("bank " + bank_.string() + ": the file was replaced by another; read it whole again");
    }
    std::vector<bank_change> out;
    // The trimmed position and the entries after it are read in one state of the bank, so that a
    // trim committed in between cannot go unseen.
    read_transaction tx(db_.get());
    if (!has_change_log(db_.get())) return out;
    const std::int64_t trimmed = change_log_trimmed_through(db_.get());
    if (position < trimmed) {
      throw trimmed_change_log(bank_.string(), position, trimmed);
    }
    // A position this bank never gave out: another bank was copied into the file (cp keeps the
    // file, so its device and inode do not tell).
    const std::int64_t last_given = single_int(
        db_.get(), "SELECT coalesce((SELECT seq FROM sqlite_sequence WHERE name = 'change_log'), 0)");
    if (position > last_given) {
      throw change_log_gap("bank " + bank_.string() + ": the file now holds another bank (its change log ends at " +
                           std::to_string(last_given) + ", before " + std::to_string(position) +
                           "); read it whole again");
    }
    if (!changes_) {
      changes_ = prepare(db_.get(),
                         "SELECT c.position, c.question_id, q.question, q.answer, q.options, q.type, q.norm "
                         "FROM change_log c LEFT JOIN question q ON q.id = c.question_id "
                         "WHERE c.position > ?1 ORDER BY c.position LIMIT ?2");
    }
    sqlite3_stmt* st = changes_.get();
    sqlite3_bind_int64(st, 1, position);
    sqlite3_bind_int64(st, 2, static_cast<sqlite3_int64>(std::min<std::size_t>(max, INT64_MAX)));
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      bank_change& c = out.emplace_back();
      c.position = sqlite3_column_int64(st, 0);
      c.id = sqlite3_column_int64(st, 1);
      // The log names the question; its content now is what the join finds, nothing when removed.
      c.removed = sqlite3_column_type(st, 2) == SQLITE_NULL;
      if (!c.removed) {
        c.row = {column_text(st, 2), column_text(st, 3), column_text(st, 4), column_text(st, 5)};
        c.norm = column_text(st, 6);
      }
    }
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_.get()));
    return out;
  }

  std::int64_t last_position() override {
    if (!has_change_log(db_.get())) return 0;
    return single_int(db_.get(), "SELECT coalesce(max(position), 0) FROM change_log");
  }

  void wait_for_change(std::chrono::milliseconds timeout) override {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::int64_t version = single_int(db_.get(), "PRAGMA data_version");
      if (version != data_version_ || replaced()) {
        data_version_ = version;
        return;
      }
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, data_version_poll));
    }
  }

  std::string describe() const override { return bank_.string(); }

  // The file that is open: another file in its place is another bank.
  std::string identity() override {
    return std::to_string(opened_.device) + ":" + std::to_string(opened_.inode);
  }

 private:
  // Opens the file the path names now. The path is looked at before and after, so that a file
  // replaced while it is opened is not taken for the one that was opened.
  void open() {
    for (;;) {
      const auto before = identity_of(bank_);
      sqlite_handle db = open_bank_for_reading(bank_);
      const auto after = identity_of(bank_);
      if (before != after || !after) continue;
      changes_.reset();
      db_ = std::move(db);
      opened_ = *after;
      data_version_ = single_int(db_.get(), "PRAGMA data_version");
      return;
    }
  }

  // A bank removed or emptied (truncated in place) is gone, though the file that is open still
  // reads as it was: the server answers from memory and says that it cannot read its bank.
  void still_there() const {
    struct stat st {};
    if (stat(bank_.c_str(), &st) != 0) throw bank_unavailable("bank " + bank_.string() + ": the file is gone");
    if (st.st_size == 0) throw bank_unavailable("bank " + bank_.string() + ": the file is empty");
  }

  // Whether the path now names another file. A path missing for a moment (a file deleted and
  // written anew) is looked at again at the next call.
  bool replaced() const {
    const auto now = identity_of(bank_);
    return now && *now != opened_;
  }

  std::filesystem::path bank_;
  sqlite_handle db_;
  file_identity opened_;
  sqlite_statement changes_;  // prepared on db_
  std::int64_t data_version_ = 0;
};

class sqlite_bank_edit final : public bank_edit {
 public:
  explicit sqlite_bank_edit(const std::filesystem::path& bank)
      : db_(open_bank_for_writing(bank)),
        tx_(db_.get()),
        writer_(db_.get()),
        first_of_norm_(prepare(db_.get(), "SELECT id FROM question WHERE norm = ?1 ORDER BY id LIMIT 1")),
        remove_others_(prepare(db_.get(), "DELETE FROM question WHERE norm = ?1 AND id <> ?2")),
        update_(prepare(db_.get(),
                        "UPDATE question SET question = ?1, answer = ?2, options = ?3, type = ?4 WHERE id = ?5")),
        remove_(prepare(db_.get(), "DELETE FROM question WHERE norm = ?1 AND (?2 = '' OR answer = ?2)")) {}

  outcome add(const question_row& row, std::string_view norm) override {
    return writer_.add(row, norm) == bank_writer::outcome::added ? outcome::added : outcome::merged;
  }

  // The question keeps its oldest row, which takes the new answer; other answers it had are dropped.
  outcome replace(const question_row& row, std::string_view norm) override {
    bind_text(first_of_norm_.get(), 1, norm);
    std::optional<std::int64_t> id;
    if (sqlite3_step(first_of_norm_.get()) == SQLITE_ROW) id = sqlite3_column_int64(first_of_norm_.get(), 0);
    sqlite3_reset(first_of_norm_.get());
    if (!id) return outcome::unknown;
    bind_text(remove_others_.get(), 1, norm);
    sqlite3_bind_int64(remove_others_.get(), 2, *id);
    step(remove_others_.get());
    bind_text(update_.get(), 1, row.question);
    bind_text(update_.get(), 2, row.answer);
    bind_text(update_.get(), 3, row.options);
    bind_text(update_.get(), 4, row.type);
    sqlite3_bind_int64(update_.get(), 5, *id);
    step(update_.get());
    return outcome::replaced;
  }

  outcome remove(std::string_view norm, std::string_view answer) override {
    bind_text(remove_.get(), 1, norm);
    bind_text(remove_.get(), 2, answer);
    step(remove_.get());
    return sqlite3_changes(db_.get()) > 0 ? outcome::removed : outcome::unknown;
  }

  void commit() override {
    trim_change_log(db_.get());
    tx_.commit();
  }

 private:
  void step(sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_.get()));
  }

  sqlite_handle db_;
  transaction tx_;
  bank_writer writer_;
  sqlite_statement first_of_norm_, remove_others_, update_, remove_;
};

}  // namespace

std::unique_ptr<bank_reader> open_sqlite_bank_reader(const std::filesystem::path& bank) {
  return std::make_unique<sqlite_bank_reader>(bank);
}

std::unique_ptr<bank_edit> begin_sqlite_bank_edit(const std::filesystem::path& bank) {
  return std::make_unique<sqlite_bank_edit>(bank);
}

}  // namespace chati::service
