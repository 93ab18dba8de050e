#include "misses/miss_writer.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "log/log.h"
#include "store/miss_store.h"

namespace chati::service {

namespace {

// Keeps the most asked of a batch within `bounds` (at least one); returns how many it dropped.
std::size_t keep_most_asked(std::vector<miss_entry>& batch, const miss_bounds& bounds) {
  std::sort(batch.begin(), batch.end(), [](const miss_entry& a, const miss_entry& b) {
    return a.count != b.count ? a.count > b.count : a.last_seen > b.last_seen;
  });
  std::size_t kept = 0;
  std::uint64_t bytes = 0;
  while (kept < batch.size() &&
         (kept == 0 || (kept < bounds.rows && bytes + bytes_of(batch[kept]) <= bounds.bytes))) {
    bytes += bytes_of(batch[kept++]);
  }
  const std::size_t dropped = batch.size() - kept;
  batch.resize(kept);
  return dropped;
}

}  // namespace

struct miss_writer::state {
  miss_recorder& recorder;
  bank_location bank;
  const question_index& index;
  miss_writer_settings settings;
  std::unique_ptr<miss_store> store;
  std::string checked_through;  // the key the last check of kept entries ended at
  std::string last_error;       // reported once until a write succeeds again
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;

  bool answered_now(const miss_entry& entry) const {
    const lookup_result found = index.lookup(entry.example, 1);
    return !found.matches.empty() && found.matches.front().confident;
  }

  void write_once() {
    // Written as counted: looking each one up again here would cost as much as the queries did.
    // Those answered meanwhile go at the next pages of forget_answered.
    std::vector<miss_entry> batch = recorder.take();
    try {
      if (!store) store = open_miss_store(bank);
      if (!batch.empty()) {
        // Room is made before the batch goes in, so that the bank is never past its bounds, even
        // for a moment: the file keeps the size it once reached.
        const miss_bounds tenth{settings.bounds.rows / 10, settings.bounds.bytes / 10};
        const miss_bounds rest{settings.bounds.rows - tenth.rows,
                               settings.bounds.bytes - tenth.bytes};
        std::size_t dropped = keep_most_asked(batch, tenth);
        dropped += store->keep_within(rest);
        store->add(batch);
        recorder.count_written(batch.size());
        recorder.count_dropped_from_bank(dropped);
      }
      batch.clear();
      forget_answered();
      if (!last_error.empty()) log_message("chati-server: writing unanswered questions again\n");
      last_error.clear();
    } catch (const std::exception& e) {
      store.reset();  // connect again next time
      recorder.put_back(std::move(batch));
      if (last_error != e.what()) {
        last_error = e.what();
        log_message("chati-server: cannot write unanswered questions (will retry): %s\n", e.what());
      }
    }
  }

  // A page of the kept entries at each write, so that every entry is looked at in turn.
  void forget_answered() {
    const std::vector<miss_entry> page = store->after(checked_through, settings.checked_per_write);
    checked_through = page.size() < settings.checked_per_write ? std::string() : page.back().key;
    std::vector<std::string> answered;
    for (const miss_entry& entry : page) {
      if (answered_now(entry)) answered.push_back(entry.key);
    }
    if (!answered.empty()) store->forget(answered);
  }

  void run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      wake.wait_for(lock, settings.interval, [this] { return stopping; });
      lock.unlock();
      write_once();
      lock.lock();
    }
  }
};

miss_writer::miss_writer(miss_recorder& recorder, bank_location bank, const question_index& index,
                         miss_writer_settings settings)
    : state_(new state{recorder, std::move(bank), index, settings, {}, {}, {}, {}, {}, false, {}}) {
}

miss_writer::~miss_writer() { stop(); }

void miss_writer::start() {
  if (state_->thread.joinable()) return;
  state_->thread = std::thread([this] { state_->run(); });
}

void miss_writer::stop() {
  if (!state_->thread.joinable()) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->thread.join();
}

}  // namespace chati::service
