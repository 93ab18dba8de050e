#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "question/question.h"
#include "store/bank_errors.h"
#include "store/bank_location.h"

namespace chati::service {

// One change of the bank, as recorded in its change log.
struct bank_change {
  std::int64_t position = 0;  // in the change log, increasing
  std::int64_t id = 0;        // the question's id in the bank
  bool removed = false;       // the question is gone; otherwise row and norm hold its content now
  question_row row;
  std::string norm;  // normalised question, UTF-8
};

// A bank that a server reads whole at start-up and then follows: a SQLite file or PostgreSQL.
class bank_reader {
 public:
  virtual ~bank_reader() = default;
  // Calls `row` for every question; returns the change-log position this state includes, from
  // which changes_after never finds a gap.
  virtual std::int64_t read_all(const std::function<void(std::int64_t id, const question_view&,
                                                         std::string_view norm)>& row) = 0;
  // Changes after `position`, oldest first, at most `max`: the latest change of each question
  // (the log keeps one entry a question), with its content now. Throws change_log_gap when
  // changes after `position` were trimmed from the log (it keeps them for a week) or the bank file
  // was replaced.
  virtual std::vector<bank_change> changes_after(std::int64_t position, std::size_t max) = 0;
  // The newest position of the change log: how far behind a reader is, at most.
  virtual std::int64_t last_position() = 0;
  // Waits at most `timeout` for a sign of a change; may return early or spuriously.
  virtual void wait_for_change(std::chrono::milliseconds timeout) = 0;
  // What the bank is, for logs and /healthz (a URL without its password).
  virtual std::string describe() const = 0;
  // What tells this bank from another in its place, read now: it changes when the bank is
  // replaced, made anew (each bank keeps a random id made with it) or restored from a dump, so that
  // a position in one bank's change log is never taken for a position in another's. Throws like
  // changes_after.
  virtual std::string identity() = 0;
  // What the change log holds at `position` (its question and when it was written), so that a
  // position in a copy of this bank restored and edited since, which gives the same positions to
  // other changes, is told apart: "" when the log holds nothing there now. Throws like
  // changes_after.
  virtual std::string change_mark(std::int64_t position) = 0;
};

// One transaction of edits: import, import --replace, remove. Rolled back unless committed.
class bank_edit {
 public:
  virtual ~bank_edit() = default;
  enum class outcome { added, merged, replaced, removed, unknown };
  virtual outcome add(const question_row& row, std::string_view norm) = 0;  // merges duplicates
  virtual outcome replace(const question_row& row,
                          std::string_view norm) = 0;  // answer/options/type
  virtual outcome remove(std::string_view norm,
                         std::string_view answer) = 0;  // empty: every answer
  virtual void commit() = 0;
};

// Every edit also writes a row into the bank's change log (SQLite: a table in the same
// transaction; PostgreSQL: a table plus NOTIFY), so both kinds of bank are followed the same way.
// Throw bank_unavailable when a database cannot be reached, std::runtime_error with a message fit
// for the user otherwise.
std::unique_ptr<bank_reader> open_bank_reader(const bank_location& bank);
// Creates the bank (a file) or its tables (a database) on first use.
std::unique_ptr<bank_edit> begin_bank_edit(const bank_location& bank);

}  // namespace chati::service
