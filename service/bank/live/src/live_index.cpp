#include "live/live_index.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include "index_file_keeper.h"
#include "index_merger.h"
#include "live_snapshot.h"
#include "log/log.h"
#include "main_index.h"
#include "search/choice_index.h"
#include "store/bank_store.h"

namespace chati::service {
namespace {

using clock_type = std::chrono::steady_clock;

// Changes read from the log at a time.
constexpr std::size_t change_batch = 4096;
// Waits between attempts while the bank cannot be read.
constexpr std::chrono::milliseconds first_retry{100};
constexpr std::chrono::milliseconds last_retry{5000};
// How long a replaced snapshot is kept from being freed by a lookup that still holds it: far
// longer than a lookup takes.
constexpr std::chrono::seconds retire_after{1};

std::string utc_iso_time(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

struct live_index::state {
  // The choice layer over the current snapshot: pasted options set apart, look-alikes ranked.
  std::unique_ptr<choice_index> chooser;

  explicit state(const bank_location& bank) : bank(bank) {}

  const bank_location bank;
  std::string shown;  // the bank as logs may show it
  live_index_settings settings;

  mutable std::mutex snapshot_mutex;
  std::shared_ptr<const live_snapshot> snapshot;

  std::atomic<bool> stale{false};
  std::atomic<std::chrono::system_clock::time_point> stale_since{};

  // The follower's own, touched by its thread alone once it runs.
  std::unique_ptr<bank_reader> reader;
  main_index main;
  std::unordered_map<std::int64_t, changed_question> changed;
  std::int64_t position = 0;
  std::uint64_t generation = 1;
  clock_type::time_point first_change{};
  index_merger merger;
  // The change log no longer leads from `position` to the bank's state (trimmed past it, or the
  // bank file replaced): the bank is read whole, and changes are read on from there.
  bool reload = false;

  std::optional<index_file_keeper> keeper;
  bool save_pending = false;
  std::atomic<bool> from_index_file{false};

  struct retired_snapshot {
    clock_type::time_point since;
    std::shared_ptr<const live_snapshot> snapshot;
  };
  std::deque<retired_snapshot> retired;

  std::mutex stop_mutex;
  std::condition_variable stop_signal;
  bool stopping = false;
  std::thread thread;

  std::shared_ptr<const live_snapshot> current() const {
    std::lock_guard lock(snapshot_mutex);
    return snapshot;
  }

  void publish() {
    auto next = std::make_shared<const live_snapshot>(main.index, main.ids, main.alikes, changed,
                                                      position, generation++);
    std::shared_ptr<const live_snapshot> previous;
    {
      std::lock_guard lock(snapshot_mutex);
      previous = std::exchange(snapshot, std::move(next));
    }
    if (previous) retired.push_back({clock_type::now(), std::move(previous)});
  }

  // Lets go of snapshots replaced a while ago. A lookup holding the last reference to a replaced
  // snapshot would otherwise free it, and with it perhaps a whole main index: hundreds of
  // milliseconds of freeing in the middle of a query. Held here past the lookups that may use it,
  // it is freed on this thread instead.
  void release_retired() {
    bool freed_main = false;
    const auto now = clock_type::now();
    while (!retired.empty() && now - retired.front().since > retire_after) {
      freed_main |= retired.front().snapshot->main() != main.index;
      retired.pop_front();
    }
    // Hand the freed heap pages back to the system, so that memory after a merge is that of the
    // new index.
    if (freed_main) malloc_trim(0);
  }

  // Takes the main index from the index file when it fits the bank, with the changes logged since
  // it was written; false (and why, in the log) when the bank has to be read whole.
  bool load_main_index() {
    const auto started = clock_type::now();
    std::optional<main_index> loaded = keeper->load(*reader);
    if (!loaded) return false;
    main = std::move(*loaded);
    position = main.position;
    try {
      take_changes();
    } catch (const bank_unavailable&) {
      keeper->stop();
      throw;
    } catch (const std::exception& e) {
      keeper->drop_loaded(e);
      main = {};
      changed.clear();
      position = 0;
      return false;
    }
    main.seconds = std::chrono::duration<double>(clock_type::now() - started).count();
    log_message(
        "chati-server: index snapshot %s used: %zu questions at position %lld, %zu changed since\n",
        keeper->file().c_str(), main.index->size(), static_cast<long long>(main.position),
        changed.size());
    from_index_file = true;
    return true;
  }

  // Sleeps unless told to stop first; true when stopping.
  bool pause(std::chrono::milliseconds how_long) {
    std::unique_lock lock(stop_mutex);
    return stop_signal.wait_for(lock, how_long, [this] { return stopping; });
  }

  bool stop_requested() {
    std::lock_guard lock(stop_mutex);
    return stopping;
  }

  void apply(bank_change& c) {
    if (changed.empty()) first_change = clock_type::now();
    changed_question& q = changed[c.id];
    q.position = c.position;
    if (c.removed) {
      q.row.reset();
      q.norm.clear();
    } else {
      q.row = std::move(c.row);
      q.norm = std::move(c.norm);
    }
    position = c.position;
  }

  // The most changed questions kept beside the main index: a bulk import goes there whole unless
  // it is large next to the main index; the rest then waits for the merge, for memory's sake.
  std::size_t most_changed() const {
    return std::max(2 * settings.merge_at, main.index->size() / 8);
  }

  // Reads new changes until the log is drained or the changed questions are too many to keep
  // beside the main index (then a merge takes them in). True when some were read.
  bool take_changes() {
    bool any = false;
    while (changed.size() < most_changed()) {
      auto batch = reader->changes_after(position, change_batch);
      if (batch.empty()) break;
      for (bank_change& c : batch) apply(c);
      any = true;
    }
    return any;
  }

  void maybe_start_merge() {
    if ((changed.empty() && !reload) || !merger.may_start()) return;
    // Far behind the log (a bank larger than the one served was imported at once): reading the bank
    // whole takes all of it in at once, where merges of an eighth of the main index at a time
    // would each build the whole index again. The old index is then the smaller part of memory.
    const bool far_behind =
        !reload && changed.size() >= most_changed() &&
        reader->last_position() - position > static_cast<std::int64_t>(main.index->size());
    if (reload || far_behind)
      return merger.start_reading(
          bank, reload ? index_merger::kind::reload : index_merger::kind::read_whole);
    if (changed.size() < settings.merge_at &&
        clock_type::now() - first_change < settings.merge_after)
      return;
    merger.start_from(current());
  }

  void start_reload(const change_log_gap& e) {
    if (reload) return;
    reload = true;
    log_message("chati-server: bank %s: reading it whole again: %s\n", shown.c_str(), e.what());
  }

  // A bank that is not the one the index was read from (replaced, made anew or restored, whatever
  // happened in between) is read whole: its change log's positions say nothing about this index.
  void check_identity() {
    if (reload || reader->identity() == main.bank_identity) return;
    start_reload(change_log_gap("bank " + shown + ": it now holds another bank"));
  }

  // Changes up to the new main index's position are in it; the later ones stay beside it. A bank
  // read whole after a gap in its log replaces all that was known.
  void adopt_merge_if_done() {
    std::optional<index_merger::built> done = merger.take_if_done(shown);
    if (!done) return;
    main_index& merged = done->index;
    // Started before the gap was seen: the reload comes next.
    if (reload && done->started != index_merger::kind::reload) return;
    const std::size_t taken = changed.size();
    if (done->started == index_merger::kind::reload) {
      changed.clear();
      position = merged.position;
      reload = false;
    } else {
      std::erase_if(changed,
                    [&](const auto& entry) { return entry.second.position <= merged.position; });
      position = std::max(position, merged.position);
      merged.bank_identity = main.bank_identity;
    }
    const bool read_whole = done->started != index_merger::kind::from_memory;
    if (read_whole) from_index_file = false;
    main = std::move(merged);
    if (!changed.empty()) first_change = clock_type::now();
    publish();
    keeper->after_merge(taken - changed.size(), read_whole, main, *reader);
    log_message("chati-server: bank %s: %zu changed questions merged into %zu in %.2f s\n",
                shown.c_str(), taken - changed.size(), main.index->size(), main.seconds);
  }

  // The time is set before the flag, so that a reader who sees the flag sees the time.
  void set_stale(const std::exception& e) {
    if (stale) return;
    stale_since = std::chrono::system_clock::now();
    stale = true;
    log_message("chati-server: bank %s cannot be read, answering from memory: %s\n", shown.c_str(),
                e.what());
  }

  void set_live() {
    if (stale.exchange(false)) log_message("chati-server: bank %s is back\n", shown.c_str());
  }

  void follow() {
    std::chrono::milliseconds retry = first_retry;
    while (!stop_requested()) {
      try {
        if (!reader) reader = open_bank_reader(bank);
        release_retired();
        if (std::exchange(save_pending, false)) keeper->save(main, *reader);
        if (keeper->take_written(main)) publish();
        adopt_merge_if_done();
        check_identity();
        const bool took = !reload && take_changes();
        set_live();
        retry = first_retry;
        if (took) publish();
        maybe_start_merge();
        if (took) continue;
        if (merger.running() && (reload || changed.size() >= most_changed())) {
          merger.wait_for(settings.wait);
        } else {
          reader->wait_for_change(settings.wait);
        }
      } catch (const change_log_gap& e) {
        start_reload(e);
      } catch (const std::exception& e) {
        set_stale(e);
        reader.reset();
        if (pause(retry)) break;
        retry = std::min(retry * 2, last_retry);
      }
    }
  }
};

namespace {

// The current snapshot's stems and look-alike questions, as the choice layer asks for them; each
// call reads the snapshot of its moment.
class current_stems final : public question_index {
 public:
  explicit current_stems(const live_index& index,
                         const std::function<std::shared_ptr<const live_snapshot>()>& current)
      : index_(index), current_(current) {}
  lookup_result lookup(std::string_view utf8_query, std::size_t limit) const override {
    return current_()->lookup(utf8_query, limit);
  }
  std::size_t size() const override { return index_.size(); }
  std::uint64_t generation() const override { return index_.generation(); }

 private:
  const live_index& index_;
  std::function<std::shared_ptr<const live_snapshot>()> current_;
};

class current_look_alikes final : public look_alike_source {
 public:
  explicit current_look_alikes(const std::function<std::shared_ptr<const live_snapshot>()>& current)
      : current_(current) {}
  std::vector<look_alike> sharing(std::string_view norm_utf8,
                                  const compared_options& pasted) const override {
    return current_()->sharing(norm_utf8, pasted);
  }

 private:
  std::function<std::shared_ptr<const live_snapshot>()> current_;
};

}  // namespace

live_index::live_index(const bank_location& bank, live_index_settings settings)
    : state_(std::make_unique<state>(bank)) {
  state& s = *state_;
  s.settings = settings;
  s.keeper.emplace(settings.index_file, settings.merge_at);
  s.reader = open_bank_reader(bank);
  s.shown = s.reader->describe();
  if (!s.load_main_index()) {
    const std::atomic<bool> never_cancelled{false};
    s.main = read_main_index(*s.reader, never_cancelled);
    s.position = s.main.position;
    // Written by the follower, whose threads inherit the signal mask of the caller of
    // start_following().
    s.save_pending = true;
  }
  s.publish();
  const std::function<std::shared_ptr<const live_snapshot>()> current = [&s] {
    return s.current();
  };
  s.chooser = std::make_unique<choice_index>(std::make_unique<current_stems>(*this, current),
                                             std::make_shared<current_look_alikes>(current));
}

live_index::~live_index() { stop_following(); }

lookup_result live_index::lookup(std::string_view utf8_query, std::size_t limit) const {
  return state_->chooser->lookup(utf8_query, limit);
}

const std::string& live_index::bank_name() const { return state_->shown; }

std::size_t live_index::size() const { return state_->current()->size(); }

std::uint64_t live_index::generation() const { return state_->current()->generation(); }

bank_status live_index::status() const {
  bank_status out;
  out.position = state_->current()->position();
  out.index = state_->from_index_file ? "snapshot" : "read whole";
  if (state_->stale) out.state = "stale since " + utc_iso_time(state_->stale_since.load());
  return out;
}

std::filesystem::path index_file_of(const bank_location& bank,
                                    const std::filesystem::path& folder) {
  if (!bank.is_database()) {
    const std::filesystem::path file = bank.file();
    std::filesystem::path name = file.filename();
    name += ".index";
    return (folder.empty() ? file.parent_path() : folder) / name;
  }
  std::string name;
  for (char c : bank.shown()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
    name += plain ? c : '_';
  }
  return (folder.empty() ? default_bank_path().parent_path() : folder) / (name + ".index");
}

void live_index::start_following() {
  if (state_->thread.joinable()) return;
  state_->stopping = false;
  state_->thread = std::thread([this] { state_->follow(); });
}

void live_index::stop_following() {
  state& s = *state_;
  {
    std::lock_guard lock(s.stop_mutex);
    s.stopping = true;
  }
  s.stop_signal.notify_all();
  if (s.thread.joinable()) s.thread.join();
  s.merger.cancel();
  s.keeper->stop();
}

}  // namespace chati::service
