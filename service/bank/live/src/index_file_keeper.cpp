/*
 * Keeps the main index in sync with its index file across runs. At start-up `load` takes the saved
 * index only when its recorded identity and position still match the bank's change log. `save` and
 * `after_merge` write the current index on a background thread; the identity and the index being
 * written are kept so that `take_written` can later read the file back and swap it in for the
 * heap-built index. `stop`, which the destructor also calls, waits for a write under way.
 */
#include "index_file_keeper.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "log/log.h"

namespace chati::service {
namespace {

using clock_type = std::chrono::steady_clock;

void log_written(const std::filesystem::path& file, const saved_index& saved,
                 const index_file_parts& parts, clock_type::time_point started) {
  // Bytes per question; the max with 1 keeps an empty index from dividing by zero.
  const double per = 1.0 / static_cast<double>(std::max<std::size_t>(1, saved.index.size()));
  const auto each = [per](std::uint64_t bytes) { return static_cast<double>(bytes) * per; };
  log_message(
      "chati-server: index snapshot %s written: %zu questions at position %lld in %.2f s, %.0f "
      "MiB, bytes a question: texts %.0f, normalised %.0f, entries %.0f, gram slots %.0f, "
      "postings %.0f, choice layer %.1f, ids %.0f, weights %.1f\n",
      file.c_str(), saved.index.size(), static_cast<long long>(saved.position),
      std::chrono::duration<double>(clock_type::now() - started).count(),
      static_cast<double>(parts.total) / (1 << 20), each(parts.texts), each(parts.norms),
      each(parts.entries), each(parts.gram_slots), each(parts.postings), each(parts.choice),
      each(parts.ids), each(parts.weights));
}

}  // namespace

index_file_keeper::index_file_keeper(std::filesystem::path file, std::size_t rewrite_at)
    : file_(std::move(file)), rewrite_at_(rewrite_at) {}

index_file_keeper::~index_file_keeper() { stop(); }

std::optional<main_index> index_file_keeper::load(bank_reader& reader) {
  if (file_.empty()) return std::nullopt;
  // Leftovers of earlier, unfinished writes are cleared before the file is looked at.
  remove_abandoned_index_files(file_);
  try {
    const std::string bank_identity = reader.identity();
    // The callback returns why the file does not fit, or an empty string to accept it. An identity
    // is "BANK@MARK", so it must begin with this bank's identity plus "@", and MARK must equal the
    // change-log entry at the saved position.
    saved_index saved =
        load_index_file(file_, [&](std::string_view identity, std::int64_t at) -> std::string {
          if (!identity.starts_with(bank_identity + "@")) return "it is of another bank";
          // A snapshot past the log's last position cannot have come from this bank's history.
          if (at > reader.last_position()) return "it is ahead of the bank's change log";
          const std::string mark = reader.change_mark(at);
          if (mark.empty()) return "the bank's change log no longer reaches back to it";
          if (identity.substr(bank_identity.size() + 1) != mark)
            return "the bank's change log holds another change at its position (a copy of the "
                   "bank put back in place and edited since)";
          return {};
        });
    main_index out;
    out.index = std::make_shared<const ngram_index>(std::move(saved.index));
    out.ids = std::move(saved.ids);
    out.alikes = std::move(saved.alikes);
    out.position = saved.position;
    out.bank_identity = bank_identity;
    return out;
  } catch (const bank_unavailable&) {
    // Nothing to say about the snapshot: the bank itself cannot be read yet, which the caller
    // reports and tries again.
    throw;
  } catch (const std::exception& e) {
    // Any other failure, including a snapshot that does not fit, falls back to reading the bank
    // whole.
    drop_loaded(e);
    return std::nullopt;
  }
}

void index_file_keeper::drop_loaded(const std::exception& why) {
  // A change_log_gap gets a fixed wording in place of its own message.
  const bool gap = dynamic_cast<const change_log_gap*>(&why) != nullptr;
  log_message("chati-server: index snapshot %s not used: %s; reading the bank whole\n",
              file_.c_str(),
              gap ? "the bank's change log no longer reaches back to it" : why.what());
}

void index_file_keeper::save(const main_index& main, bank_reader& reader) {
  if (file_.empty()) return;
  // Only one write at a time: while a write runs, this call is skipped and a later merge writes
  // again.
  if (saving_.valid() && saving_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return;
  // The snapshot names the bank and the change-log entry at its position: a copy of the bank put
  // back in its place and edited since gives that position to another change.
  std::string mark;
  try {
    mark = reader.change_mark(main.position);
  } catch (const std::exception& e) {
    log_message("chati-server: index snapshot not written: %s\n", e.what());
    return;
  }
  if (mark.empty()) {
    log_message(
        "chati-server: index snapshot not written: the change log no longer holds position %lld\n",
        static_cast<long long>(main.position));
    return;
  }
  // The count restarts only once a write is really launched; the early returns above keep it
  // growing.
  merged_since_saved_ = 0;
  saved_identity_ = main.bank_identity + "@" + mark;
  saving_ = std::async(std::launch::async, [saved = saved_index{*main.index, main.alikes, main.ids,
                                                                main.position, saved_identity_},
                                            file = file_] {
    const auto started = clock_type::now();
    try {
      log_written(file, saved, save_index_file(file, saved), started);
      return true;
    } catch (const std::exception& e) {
      log_message("chati-server: index snapshot not written: %s\n", e.what());
      return false;
    }
  });
  // Recorded so take_written can tell whether the main index changed while the file was written.
  saved_from_ = main.index;
}

void index_file_keeper::after_merge(std::size_t merged, bool read_whole, const main_index& main,
                                    bank_reader& reader) {
  merged_since_saved_ += merged;
  // A restart then reads at most about this many changes from the log.
  if (read_whole || merged_since_saved_ >= std::max(rewrite_at_, main.index->size() / 8))
    save(main, reader);
}

bool index_file_keeper::take_written(main_index& main) {
  // Never blocks: a write still running, or none started, leaves main untouched.
  if (!saving_.valid() || saving_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return false;
  const bool written = saving_.get();
  const auto from = std::exchange(saved_from_, nullptr);
  // If the write failed or a newer main index replaced the one written, the file no longer matches
  // main.
  if (!written || from != main.index) return false;
  try {
    // Read back in one block, as at a start from the file; the index built on the heap is freed.
    saved_index saved = load_index_file(file_, [&](std::string_view identity, std::int64_t at) {
      // Accepts only the exact file just written: same identity and same position as main.
      return identity == saved_identity_ && at == main.position
                 ? std::string()
                 : std::string("it is not the one just written");
    });
    main.index = std::make_shared<const ngram_index>(std::move(saved.index));
    main.ids = std::move(saved.ids);
    main.alikes = std::move(saved.alikes);
    return true;
  } catch (const index_file_unfit& e) {
    log_message("chati-server: index snapshot %s written but not usable: %s\n", file_.c_str(),
                e.what());
    // Only index_file_unfit is caught here; other exceptions reach the caller.
    return false;
  }
}

void index_file_keeper::stop() {
  if (saving_.valid()) saving_.wait();
}

}  // namespace chati::service
