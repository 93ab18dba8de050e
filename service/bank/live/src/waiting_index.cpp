/*
 * Wraps a live_index that may not be readable at first. A bank that is not a database is read in
 * the constructor, and its failure propagates. A database bank gets one attempt there; if that
 * fails, start() runs a thread that retries with waits doubling from 250 ms to 4 s. Lookups read
 * an atomic pointer that is published only after the index starts following, so until then they
 * find nothing and status reports the last failure.
 */
#include "live/waiting_index.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "log/log.h"

namespace chati::service {
namespace {

using clock_type = std::chrono::steady_clock;

// Waits between attempts to read a bank that cannot be read yet.
constexpr std::chrono::milliseconds first_retry{250};
constexpr std::chrono::milliseconds last_retry{4000};

}  // namespace

struct waiting_index::state {
  explicit state(const bank_location& bank) : bank(bank) {}

  const bank_location bank;
  live_index_settings settings;
  clock_type::time_point started = clock_type::now();

  std::unique_ptr<live_index> index;               // once read; written before `loaded` is set
  std::atomic<const live_index*> loaded{nullptr};  // what lookups use

  mutable std::mutex mutex;  // guards the fields below
  std::condition_variable wake;
  bool stopping = false;
  std::string failure;  // why the bank could not be read, the last time
  std::thread thread;

  // One attempt; true when the bank was read.
  bool try_read() {
    try {
      index = std::make_unique<live_index>(bank, settings);
      return true;
    } catch (const std::runtime_error& e) {
      std::lock_guard lock(mutex);
      // Said once for each new reason, not on every attempt.
      if (failure != e.what())
        log_message("chati-server: cannot read the bank yet: %s; trying again\n", e.what());
      failure = e.what();
      return false;
    }
  }

  void go_live() {
    index->start_following();
    // The release store pairs with the acquire loads in ready, lookup, size, generation and
    // status, so a reader that sees the pointer also sees the fully built index.
    loaded.store(index.get(), std::memory_order_release);
    const double seconds = std::chrono::duration<double>(clock_type::now() - started).count();
    log_message("chati-server: %zu questions from %s, ready in %.2f s\n", index->size(),
                index->bank_name().c_str(), seconds);
  }

  void keep_trying() {
    auto pause = first_retry;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        // The predicate makes this return true only once stopping is set. A stop during a pause
        // ends the thread without another attempt, while a stop during a read waits for that read
        // to finish.
        if (wake.wait_for(lock, pause, [this] { return stopping; })) return;
      }
      if (try_read()) {
        go_live();
        return;
      }
      // Waits run 250, 500, 1000, 2000, then 4000 ms for every later attempt.
      pause = std::min(pause * 2, last_retry);
    }
  }
};

waiting_index::waiting_index(const bank_location& bank, live_index_settings settings)
    : state_(std::make_unique<state>(bank)) {
  state_->settings = settings;
  if (!bank.is_database()) {
    state_->index = std::make_unique<live_index>(bank, settings);
  } else {
    state_->try_read();
  }
}

waiting_index::~waiting_index() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
}

void waiting_index::start() {
  // The index is already read here when the bank is not a database or the constructor's attempt
  // succeeded, so it goes live on the caller's thread.
  if (state_->index) {
    state_->go_live();
  } else if (!state_->thread.joinable()) {
    state_->thread = std::thread([this] { state_->keep_trying(); });
  }
}

bool waiting_index::ready() const {
  return state_->loaded.load(std::memory_order_acquire) != nullptr;
}

lookup_result waiting_index::lookup(std::string_view utf8_query, std::size_t limit) const {
  const live_index* index = state_->loaded.load(std::memory_order_acquire);
  return index ? index->lookup(utf8_query, limit) : lookup_result{};
}

std::size_t waiting_index::size() const {
  const live_index* index = state_->loaded.load(std::memory_order_acquire);
  return index ? index->size() : 0;
}

std::uint64_t waiting_index::generation() const {
  const live_index* index = state_->loaded.load(std::memory_order_acquire);
  return index ? index->generation() : 0;
}

bank_status waiting_index::status() const {
  if (const live_index* index = state_->loaded.load(std::memory_order_acquire))
    return index->status();
  std::lock_guard lock(state_->mutex);
  // Position stays 0 and `index` keeps its default while nothing has been read.
  return {"not read yet: " + state_->failure, 0};
}

}  // namespace chati::service
