#include "live/live_index.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

#include "live_snapshot.h"
#include "log/log.h"
#include "mapping_read_ahead.h"
#include "search/choice_index.h"
#include "search/index_file.h"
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

struct main_index {
  std::shared_ptr<const ngram_index> index;
  std::shared_ptr<const sorted_ids> ids;
  std::shared_ptr<const look_alike_stems> alikes;
  std::int64_t position = 0;  // of the change log, included
  std::string bank_identity;  // of the bank it was read from
  double seconds = 0;         // taken to read and build it
};

struct merge_cancelled {};

// The ids and the look-alike table that go with a main index.
void complete(main_index& out, ngram_index index, clock_type::time_point started) {
  auto ids = std::make_shared<std::vector<std::int64_t>>();
  ids->reserve(index.size());
  index.for_each(
      [&](const question_view&, std::u32string_view, std::int64_t id) { ids->push_back(id); });
  std::sort(ids->begin(), ids->end());
  out.ids = std::make_shared<const sorted_ids>(sorted_ids{*ids, ids});
  out.alikes = std::make_shared<const look_alike_stems>(look_alike_stems::of(index));
  out.index = std::make_shared<const ngram_index>(std::move(index));
  out.seconds = std::chrono::duration<double>(clock_type::now() - started).count();
}

// The bank read whole: at start-up.
main_index read_main_index(bank_reader& reader, const std::atomic<bool>& cancel) {
  const auto started = clock_type::now();
  ngram_index::builder builder;
  std::string stem_norm;
  main_index out;
  // Taken before the rows: should the bank be replaced in between, the identity is the older one,
  // and the follower finds the new bank to be another and reads it whole again.
  out.bank_identity = reader.identity();
  out.position =
      reader.read_all([&](std::int64_t id, const question_view& row, std::string_view norm) {
        if (cancel.load(std::memory_order_relaxed)) throw merge_cancelled{};
        builder.add(row, indexed_norm(row, norm, stem_norm), id);
      });
  complete(out, std::move(builder).build(), started);
  return out;
}

// The changes of `snapshot` merged into its main index, from memory: the new index shares the
// texts of the old one, which answers until it is ready.
main_index merged_main_index(const live_snapshot& snapshot) {
  const auto started = clock_type::now();
  main_index out;
  out.position = snapshot.position();
  complete(out, snapshot.merged(), started);
  return out;
}

// How many questions merged since the index file was written make it worth writing again: a
// restart then reads at most about this many changes from the log.
std::size_t rewrite_after(std::size_t questions, const live_index_settings& settings) {
  return std::max(settings.merge_at, questions / 8);
}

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
  std::future<main_index> merge;
  // How the merge under way was started: from memory, reading the bank whole, or reading it whole
  // after a gap in its log.
  enum class merge_kind { from_memory, read_whole, reload } merge_started = merge_kind::from_memory;
  // The change log no longer leads from `position` to the bank's state (trimmed past it, or the
  // bank file replaced): the bank is read whole, and changes are read on from there.
  bool reload = false;
  clock_type::time_point merge_failed{};
  std::atomic<bool> cancel_merge{false};

  // The index file: written in the background after the bank was read whole, and after merges
  // once enough questions changed since it was last written.
  std::future<bool> saving;                       // whether it was written
  std::shared_ptr<const ngram_index> saved_from;  // the main index being written
  std::string saved_identity;                     // what it is written for
  std::size_t merged_since_saved = 0;
  bool save_pending = false;
  std::atomic<bool> from_index_file{false};
  // The mapped index file read ahead after it is taken, so that the first lookups do not each
  // wait for the disk.
  std::atomic<bool> stop_reading_ahead{false};
  std::future<void> reading_ahead;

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

  // Writes the main index to the index file, unless a write is under way (the next merge's turn).
  void save_in_background() {
    if (settings.index_file.empty()) return;
    if (saving.valid() && saving.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      return;
    // The snapshot names the bank and the change-log entry at its position: a copy of the bank put
    // back in its place and edited since gives that position to another change.
    std::string mark;
    try {
      mark = reader->change_mark(main.position);
    } catch (const std::exception& e) {
      log_message("chati-server: index snapshot not written: %s\n", e.what());
      return;
    }
    if (mark.empty()) {
      log_message(
          "chati-server: index snapshot not written: the change log no longer holds position "
          "%lld\n",
          static_cast<long long>(main.position));
      return;
    }
    merged_since_saved = 0;
    saved_identity = main.bank_identity + "@" + mark;
    saving = std::async(
        std::launch::async,
        [saved = saved_index{*main.index, main.alikes, main.ids, main.position, saved_identity, {}},
         file = settings.index_file] {
          const auto started = clock_type::now();
          try {
            const index_file_parts parts = save_index_file(file, saved);
            const double per =
                1.0 / static_cast<double>(std::max<std::size_t>(1, saved.index.size()));
            const auto each = [per](std::uint64_t bytes) {
              return static_cast<double>(bytes) * per;
            };
            log_message(
                "chati-server: index snapshot %s written: %zu questions at position %lld in "
                "%.2f s, %.0f MiB, "
                "bytes a question: texts %.0f, normalised %.0f, entries %.0f, gram slots "
                "%.0f, postings %.0f, "
                "choice layer %.1f, ids %.0f, weights %.1f\n",
                file.c_str(), saved.index.size(), static_cast<long long>(saved.position),
                std::chrono::duration<double>(clock_type::now() - started).count(),
                static_cast<double>(parts.total) / (1 << 20), each(parts.texts), each(parts.norms),
                each(parts.entries), each(parts.gram_slots), each(parts.postings),
                each(parts.choice), each(parts.ids), each(parts.weights));
            return true;
          } catch (const std::exception& e) {
            log_message("chati-server: index snapshot not written: %s\n", e.what());
            return false;
          }
        });
    saved_from = main.index;
  }

  // Once the main index is in its file, the file read back (one block, as at a start from the
  // snapshot) takes the place of the index built on the heap, which is freed: a server holds the
  // same memory whether it read its bank whole or started from the file.
  void use_saved_if_written() {
    if (!saving.valid() || saving.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      return;
    const bool written = saving.get();
    const auto from = std::exchange(saved_from, nullptr);
    if (!written || from != main.index) return;
    try {
      saved_index saved =
          load_index_file(settings.index_file, [this](std::string_view identity, std::int64_t at) {
            return identity == saved_identity && at == main.position
                       ? std::string()
                       : std::string("it is not the one just written");
          });
      main.index = std::make_shared<const ngram_index>(std::move(saved.index));
      main.ids = std::move(saved.ids);
      main.alikes = std::move(saved.alikes);
      read_ahead_in_background(saved);
      publish();
    } catch (const index_file_unfit& e) {
      log_message("chati-server: index snapshot %s written but not usable: %s\n",
                  settings.index_file.c_str(), e.what());
    }
  }

  void read_ahead_in_background(const saved_index& saved) {
    stop_read_ahead();
    stop_reading_ahead = false;
    reading_ahead =
        std::async(std::launch::async, [&stop = stop_reading_ahead, parts = saved.read_ahead_order,
                                        keep = main.index] { read_ahead(parts, stop); });
  }

  void stop_read_ahead() {
    stop_reading_ahead = true;
    if (reading_ahead.valid()) reading_ahead.wait();
  }
  ~state() { stop_read_ahead(); }

  // Takes the main index from the index file when it fits the bank, with the changes logged since
  // it was written; false (and why, on stderr) when the bank has to be read whole.
  bool load_main_index() {
    if (settings.index_file.empty()) return false;
    const auto started = clock_type::now();
    remove_abandoned_index_files(settings.index_file);
    try {
      const std::string bank_identity = reader->identity();
      saved_index saved = load_index_file(
          settings.index_file, [&](std::string_view identity, std::int64_t at) -> std::string {
            if (!identity.starts_with(bank_identity + "@")) return "it is of another bank";
            if (at > reader->last_position()) return "it is ahead of the bank's change log";
            const std::string mark = reader->change_mark(at);
            if (mark.empty()) return "the bank's change log no longer reaches back to it";
            if (identity.substr(bank_identity.size() + 1) != mark)
              return "the bank's change log holds another change at its position (a copy of the "
                     "bank put back in place and edited since)";
            return {};
          });
      main.index = std::make_shared<const ngram_index>(std::move(saved.index));
      main.ids = std::move(saved.ids);
      main.alikes = std::move(saved.alikes);
      main.position = saved.position;
      main.bank_identity = bank_identity;
      read_ahead_in_background(saved);
      position = main.position;
      take_changes();
      main.seconds = std::chrono::duration<double>(clock_type::now() - started).count();
    } catch (const bank_unavailable&) {
      // Nothing to say about the snapshot: the bank itself cannot be read yet, which the caller
      // reports and tries again.
      stop_read_ahead();
      throw;
    } catch (const std::exception& e) {
      const bool gap = dynamic_cast<const change_log_gap*>(&e) != nullptr;
      log_message("chati-server: index snapshot %s not used: %s; reading the bank whole\n",
                  settings.index_file.c_str(),
                  gap ? "the bank's change log no longer reaches back to it" : e.what());
      stop_read_ahead();
      main = {};
      changed.clear();
      position = 0;
      return false;
    }
    log_message(
        "chati-server: index snapshot %s used: %zu questions at position %lld, %zu changed since\n",
        settings.index_file.c_str(), main.index->size(), static_cast<long long>(main.position),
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
    if (merge.valid() || (changed.empty() && !reload)) return;
    const auto now = clock_type::now();
    if (now - merge_failed < last_retry) return;
    // Far behind the log (a bank larger than the one served was imported at once): reading the bank
    // whole takes all of it in at once, where merges of an eighth of the main index at a time
    // would each build the whole index again. The old index is then the smaller part of memory.
    const bool far_behind =
        !reload && changed.size() >= most_changed() &&
        reader->last_position() - position > static_cast<std::int64_t>(main.index->size());
    if (reload || far_behind) {
      cancel_merge = false;
      merge_started = reload ? merge_kind::reload : merge_kind::read_whole;
      merge = std::async(std::launch::async, [this] {
        auto own_reader = open_bank_reader(bank);
        return read_main_index(*own_reader, cancel_merge);
      });
      return;
    }
    if (changed.size() < settings.merge_at && now - first_change < settings.merge_after) return;
    merge_started = merge_kind::from_memory;
    merge = std::async(std::launch::async,
                       [snapshot = current()] { return merged_main_index(*snapshot); });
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
    if (!merge.valid() || merge.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      return;
    main_index merged;
    try {
      merged = merge.get();
    } catch (const std::exception& e) {
      log_message("chati-server: bank %s: merging changes failed, tried again later: %s\n",
                  shown.c_str(), e.what());
      merge_failed = clock_type::now();
      return;
    } catch (const merge_cancelled&) {
      return;
    }
    // Started before the gap was seen: the reload comes next.
    if (reload && merge_started != merge_kind::reload) return;
    const std::size_t taken = changed.size();
    if (merge_started == merge_kind::reload) {
      changed.clear();
      position = merged.position;
      reload = false;
    } else {
      std::erase_if(changed,
                    [&](const auto& entry) { return entry.second.position <= merged.position; });
      position = std::max(position, merged.position);
      merged.bank_identity = main.bank_identity;
    }
    const bool read_whole = merge_started != merge_kind::from_memory;
    if (read_whole) from_index_file = false;
    main = std::move(merged);
    if (!changed.empty()) first_change = clock_type::now();
    publish();
    merged_since_saved += taken - changed.size();
    if (read_whole || merged_since_saved >= rewrite_after(main.index->size(), settings))
      save_in_background();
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
        if (std::exchange(save_pending, false)) save_in_background();
        use_saved_if_written();
        adopt_merge_if_done();
        check_identity();
        const bool took = !reload && take_changes();
        set_live();
        retry = first_retry;
        if (took) publish();
        maybe_start_merge();
        if (took) continue;
        if (merge.valid() && (reload || changed.size() >= most_changed())) {
          merge.wait_for(settings.wait);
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
  s.reader = open_bank_reader(bank);
  s.shown = s.reader->describe();
  if (!s.load_main_index()) {
    s.main = read_main_index(*s.reader, s.cancel_merge);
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
  s.cancel_merge = true;
  if (s.merge.valid()) s.merge.wait();
  if (s.saving.valid()) s.saving.wait();
  s.stop_read_ahead();
}

}  // namespace chati::service
