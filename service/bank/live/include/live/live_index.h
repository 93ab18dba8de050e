#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "question/question_index.h"
#include "store/bank_location.h"

namespace chati::service {

struct live_index_settings {
  // The longest wait for a sign of change before the change log is read anyway.
  std::chrono::milliseconds wait{500};
  // Changed questions are searched in a small index beside the main one; this many of them, or
  // the first of them being this old, start rebuilding the main index in the background.
  std::size_t merge_at = 20000;
  std::chrono::seconds merge_after{60};
  // Where the built index is kept between runs, mapped at start-up when it fits the bank; empty:
  // nowhere, the bank is read whole at each start.
  std::filesystem::path index_file;
};

// An index that follows its bank: built whole at start-up, then, once following, takes in each
// change of the bank's change log within moments, without stopping lookups. Changed questions are
// searched in a small index of their own and hide their old entries in the main index, until a
// background merge builds a new main index (the old one answers until then). When the bank cannot
// be read, it goes on answering what it has, reports itself stale and catches up later.
class live_index final : public question_index {
 public:
  // Reads the bank whole. Throws std::runtime_error with a message fit for the user.
  explicit live_index(const bank_location& bank, live_index_settings settings = {});
  ~live_index() override;

  live_index(const live_index&) = delete;
  live_index& operator=(const live_index&) = delete;

  lookup_result lookup(std::string_view utf8_query, std::size_t limit) const override;
  std::size_t size() const override;
  std::uint64_t generation() const override;
  bank_status status() const override;
  // The bank as logs may show it: a database URL without its password.
  const std::string& bank_name() const;

  // Starts and stops the thread that follows the bank. Stop waits for it (and a merge in progress).
  void start_following();
  void stop_following();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

// Where the index file of `bank` goes: in `folder`, or by default beside a bank file and, for a
// database, in the folder of the default bank. Named after the bank file, or the database's URL
// without its password.
std::filesystem::path index_file_of(const bank_location& bank,
                                    const std::filesystem::path& folder = {});

}  // namespace chati::service
