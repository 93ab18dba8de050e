#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/bank_location.h"

namespace chati::service {

// An operator of the console. Only a password hash is kept (Argon2id, as crypto_pwhash_str
// writes it), never the password.
struct operator_account {
  std::string name;
  std::string password_hash;
  std::int64_t created = 0;  // seconds since the Unix epoch
};

// One change made from the console: who, when, what, and the state before and after it.
struct audit_entry {
  std::int64_t id = 0;
  std::int64_t at = 0;  // seconds since the Unix epoch
  std::string operator_name;
  std::string action;  // what was done, in the console's words (e.g. "回答未答问题")
  std::string before;
  std::string after;
  std::string question = {};  // the question a change of the bank is about; empty for other changes
};

// The console's operators and its audit table, in the bank, so that every server of a cluster
// knows the same operators (a SQLite bank's file, or the PostgreSQL primary).
class operator_store {
 public:
  virtual ~operator_store() = default;
  // False when an operator of that name is already there.
  virtual bool add(const operator_account& account) = 0;
  // False when there was no such operator.
  virtual bool remove(std::string_view name) = 0;
  virtual std::vector<operator_account> list() = 0;
  virtual std::optional<operator_account> find(std::string_view name) = 0;
  virtual void record(const audit_entry& entry) = 0;
  // Records a change made with a whole file (an import, a removal): one entry, and the questions
  // it touched, each by audit_question_key(), so that each one's history lists it.
  virtual void record_file_change(const audit_entry& entry,
                                  const std::vector<std::int64_t>& question_keys) = 0;
  // Newest first, `limit` of them after skipping `skip`.
  virtual std::vector<audit_entry> audit(std::size_t limit, std::size_t skip) = 0;
  // Newest first, at most `limit`: the changes about one question, its history (the file changes
  // that touched it included).
  virtual std::vector<audit_entry> audit_about(std::string_view question, std::size_t limit) = 0;
};

// The key a question is found by among the file changes: a 64-bit digest of its compared form
// (query_key() of its text), so that a file of a million rows costs 16 bytes a row, not its
// texts again.
std::int64_t audit_question_key(std::string_view query_key);

// On a database, the primary. Creates the bank's tables on first use. Throws bank_unavailable
// when the database cannot be reached, std::runtime_error with a message fit for the user
// otherwise.
std::unique_ptr<operator_store> open_operator_store(const bank_location& bank);

}  // namespace chati::service
