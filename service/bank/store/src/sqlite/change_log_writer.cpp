#include "sqlite/change_log_writer.h"

#include <algorithm>
#include <stdexcept>

namespace chati::service {

change_log_writer::change_log_writer(sqlite3* db)
    : log_added_(db,
                 "INSERT OR REPLACE INTO change_log(question_id, written) "
                 "SELECT id, unixepoch() FROM question WHERE id BETWEEN ?1 AND ?2 ORDER BY id"),
      log_changed_(
          db, "INSERT OR REPLACE INTO change_log(question_id, written) VALUES(?1, unixepoch())") {}

void change_log_writer::added(std::int64_t id) {
  if (!added_.empty() && added_.back().second + 1 == id) {
    added_.back().second = id;
  } else {
    added_.emplace_back(id, id);
  }
}

void change_log_writer::changed(std::int64_t id) { changed_.push_back(id); }

void change_log_writer::write() {
  // An id added and then removed in the same edit is no longer in the question table: its
  // removal is among the changed ones, which are logged last.
  for (const auto& [first, last] : added_) log_added_.run({first, last});
  std::sort(changed_.begin(), changed_.end());
  changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
  for (const std::int64_t id : changed_) log_changed_.run({id});
  added_.clear();
  changed_.clear();
}

void log_changes_without_triggers(sqlite3* db) {
  int enabled = 1;
  if (sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &enabled) != SQLITE_OK ||
      enabled != 0) {
    throw std::runtime_error("cannot turn the bank's triggers off for an edit");
  }
}

}  // namespace chati::service
