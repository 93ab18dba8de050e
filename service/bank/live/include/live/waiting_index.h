#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "live/live_index.h"
#include "question/question_index.h"

namespace chati::service {

// The index of a server that answers before its bank can be read: a replica whose database is
// not up yet. Until the bank is read it is not ready (no questions, status "not read yet: REASON")
// and reads it again and again (0.25 s, doubling up to 4 s); from then on it is the live index
// that follows the bank. It never gives up.
class waiting_index final : public question_index {
 public:
  // Reads the bank once. When that fails: for a database, says so on stderr and goes on, not ready;
  // for a file, which is there or not, throws std::runtime_error with a message fit for the user.
  explicit waiting_index(const bank_location& bank, live_index_settings settings = {});
  ~waiting_index() override;

  waiting_index(const waiting_index&) = delete;
  waiting_index& operator=(const waiting_index&) = delete;

  // Starts following the bank, or trying to read it (threads started here inherit the caller's
  // signal mask). Says "N questions from BANK, ready in S s" on stderr once it has read it.
  void start();

  bool ready() const override;
  lookup_result lookup(std::string_view utf8_query, std::size_t limit) const override;
  std::size_t size() const override;
  std::uint64_t generation() const override;
  bank_status status() const override;

 private:
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace chati::service
