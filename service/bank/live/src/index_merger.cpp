/*
 * Runs the build of the next main index as a single std::future, either merged from a live
 * snapshot in memory or read whole from the bank. `take_if_done` polls it without blocking and
 * hands back the result with how it was started. A failure is logged and holds back `may_start`
 * for five seconds, and `cancel` (also run by the destructor) stops a whole read early and waits
 * for it.
 */
#include "index_merger.h"

#include <exception>
#include <utility>

#include "live_snapshot.h"
#include "log/log.h"

namespace chati::service {
namespace {

constexpr std::chrono::seconds retry_after_failure{5};

}  // namespace

index_merger::~index_merger() { cancel(); }

bool index_merger::may_start() const {
  return !running() && std::chrono::steady_clock::now() - failed_ >= retry_after_failure;
}

void index_merger::start_from(std::shared_ptr<const live_snapshot> snapshot) {
  started_ = kind::from_memory;
  // The lambda owns the snapshot, keeping it alive for the whole build.
  merge_ = std::async(std::launch::async,
                      [snapshot = std::move(snapshot)] { return merged_main_index(*snapshot); });
}

void index_merger::start_reading(const bank_location& bank, kind why) {
  // Cleared before launching, so a cancel from an earlier merge does not stop this read.
  cancel_ = false;
  started_ = why;
  // Captures this: the merger must outlive the task, which the destructor ensures by waiting.
  merge_ = std::async(std::launch::async, [this, bank] {
    auto own_reader = open_bank_reader(bank);
    return read_main_index(*own_reader, cancel_);
  });
}

std::optional<index_merger::built> index_merger::take_if_done(const std::string& shown) {
  if (!merge_.valid() || merge_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return std::nullopt;
  try {
    // get() empties the future, so running() is false again afterwards.
    return built{merge_.get(), started_};
  } catch (const std::exception& e) {
    log_message("chati-server: bank %s: merging changes failed, tried again later: %s\n",
                shown.c_str(), e.what());
    // Sets the time that may_start measures its five seconds from.
    failed_ = std::chrono::steady_clock::now();
  } catch (const merge_cancelled&) {
  }
  return std::nullopt;
}

void index_merger::cancel() {
  cancel_ = true;
  if (merge_.valid()) merge_.wait();
}

}  // namespace chati::service
