#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "sqlite/connection.h"

namespace chati::service {

// Writes the change-log entries of one edit transaction in one go at its end, in place of the
// bank's triggers, which the edit's connection turns off. A trigger runs a statement of its own
// for every row, and makes each insert a statement SQLite may have to undo alone, with a
// statement journal copied and freed a row at a time: two thirds of what an import cost. The
// triggers stay in the bank for any other writer.
class change_log_writer {
 public:
  explicit change_log_writer(sqlite3* db);

  // A question added with this id; ids of one import come one after another.
  void added(std::int64_t id);
  // A question changed or removed.
  void changed(std::int64_t id);
  // Writes one entry for each question noted (its newest, replacing an older one), before commit.
  void write();

 private:
  std::vector<std::pair<std::int64_t, std::int64_t>> added_;  // first and last id of each run
  std::vector<std::int64_t> changed_;
  sqlite_statement log_added_, log_changed_;
};

// Turns a connection's triggers off, so that its edits log through change_log_writer.
void log_changes_without_triggers(sqlite3* db);

}  // namespace chati::service
