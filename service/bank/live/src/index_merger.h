#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "main_index.h"
#include "store/bank_location.h"

namespace chati::service {

class live_snapshot;

// Builds the next main index on a thread of its own while the current one answers: from memory,
// the changes kept beside the main index merged into it, or by reading the bank whole. The
// follower decides when, and adopts what it built.
class index_merger {
 public:
  // Why the bank is read whole: far behind its change log, or after a gap in it (the follower then
  // drops every change it knew).
  enum class kind { from_memory, read_whole, reload };
  struct built {
    main_index index;
    kind started;
  };

  ~index_merger();

  bool running() const { return merge_.valid(); }
  // False for a while after a merge failed, so that a failing bank is not read in a loop.
  bool may_start() const;
  void start_from(std::shared_ptr<const live_snapshot> snapshot);
  void start_reading(const bank_location& bank, kind why);
  // What the merge built, once it is done. Nothing while it runs, when it was cancelled, or when it
  // failed (said in the log as of `shown`, the bank's name, and tried again later).
  std::optional<built> take_if_done(const std::string& shown);
  kind started() const { return started_; }
  void wait_for(std::chrono::milliseconds how_long) const { merge_.wait_for(how_long); }
  // Stops a bank's reading early and waits for the merge.
  void cancel();

 private:
  std::future<main_index> merge_;
  kind started_ = kind::from_memory;
  std::chrono::steady_clock::time_point failed_{};
  std::atomic<bool> cancel_{false};
};

}  // namespace chati::service
