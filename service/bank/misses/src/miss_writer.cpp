#include "misses/miss_writer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "log/log.h"
#include "store/miss_store.h"
#include "store/traffic_store.h"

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

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::int64_t hour_of(std::int64_t seconds) { return seconds / 3600 * 3600; }

// The start of the oldest hour kept at `now`.
std::int64_t oldest_kept(std::int64_t now) {
  return hour_of(now) - (traffic_hours_kept - 1) * 3600;
}

}  // namespace

struct miss_writer::state {
  state(miss_recorder* counted, bank_location written, const question_index& served,
        miss_writer_settings chosen)
      : recorder(counted), bank(std::move(written)), index(served), settings(std::move(chosen)) {}

  miss_recorder* recorder;
  bank_location bank;
  const question_index& index;
  miss_writer_settings settings;
  std::unique_ptr<miss_store> store;
  std::string checked_through;  // the key the last check of kept entries ended at
  std::string last_error;       // reported once until a write succeeds again
  std::unique_ptr<traffic_store> traffic_table;
  bool traffic_read = false;  // the hours kept in the bank were added to the counts
  // Hours before this one were written already (or read back): only later ones change.
  std::int64_t traffic_written_since = hour_of(unix_now());
  std::string traffic_error;  // reported once until the traffic is written again
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;

  bool answered_now(const miss_entry& entry) const {
    const lookup_result found = index.lookup(entry.example, 1);
    return !found.matches.empty() && found.matches.front().confident;
  }

  void write_once() {
    if (recorder) write_misses();
    if (settings.traffic) write_traffic();
  }

  void write_misses() {
    // Written as counted: looking each one up again here would cost as much as the queries did.
    // Those answered meanwhile go at the next pages of forget_answered.
    std::vector<miss_entry> batch = recorder->take();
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
        recorder->count_written(batch.size());
        recorder->count_dropped_from_bank(dropped);
      }
      batch.clear();
      forget_answered();
      if (!last_error.empty()) log_message("chati-server: writing unanswered questions again\n");
      last_error.clear();
    } catch (const std::exception& e) {
      store.reset();  // connect again next time
      recorder->put_back(std::move(batch));
      if (last_error != e.what()) {
        last_error = e.what();
        log_message("chati-server: cannot write unanswered questions (will retry): %s\n", e.what());
      }
    }
  }

  // The hours kept in the bank, added to what was counted since the start: once, before the
  // first write of the traffic, so that nothing written replaces hours not read yet. Until it
  // works (the bank away, the table unreadable), the counts start empty and nothing is written.
  bool read_traffic() {
    if (traffic_read) return true;
    return with_traffic_store([&] {
      const std::int64_t now = unix_now();
      settings.traffic->add_hours(traffic_table->hours(settings.server_name, oldest_kept(now)),
                                  now);
      traffic_read = true;
    });
  }

  void write_traffic() {
    if (!read_traffic()) return;
    with_traffic_store([&] {
      const std::int64_t now = unix_now();
      std::vector<traffic_hour> hours = settings.traffic->counted_hours(now);
      std::erase_if(hours, [&](const traffic_hour& h) { return h.start < traffic_written_since; });
      traffic_table->save(settings.server_name, hours, oldest_kept(now));
      traffic_written_since = hour_of(now);
    });
  }

  template <typename Work>
  bool with_traffic_store(Work work) {
    try {
      if (!traffic_table) traffic_table = open_traffic_store(bank);
      work();
      if (!traffic_error.empty()) log_message("chati-server: keeping the traffic history again\n");
      traffic_error.clear();
      return true;
    } catch (const std::exception& e) {
      traffic_table.reset();  // connect again next time
      if (traffic_error != e.what()) {
        traffic_error = e.what();
        log_message("chati-server: cannot keep the traffic history in the bank (will retry): %s\n",
                    e.what());
      }
      return false;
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
    if (settings.traffic) read_traffic();
    std::unique_lock lock(mutex);
    // One write after the stop is asked for, even when it came before the first wait (during the
    // read above, say: a server stopped moments after it started).
    for (bool last = false; !last;) {
      wake.wait_for(lock, settings.interval, [this] { return stopping; });
      last = stopping;
      lock.unlock();
      write_once();
      lock.lock();
    }
  }
};

miss_writer::miss_writer(miss_recorder* recorder, bank_location bank, const question_index& index,
                         miss_writer_settings settings)
    : state_(new state(recorder, std::move(bank), index, std::move(settings))) {}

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
