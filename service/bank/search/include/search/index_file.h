#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "search/look_alike_stems.h"
#include "search/ngram_index.h"

namespace chati::service {

// The ids of a main index's questions, sorted: on the heap or in an index file read into memory.
struct sorted_ids {
  std::span<const std::int64_t> ids;
  std::shared_ptr<const void> owner;
};

// A main index as built from a bank: what an index file keeps of it.
struct saved_index {
  ngram_index index;
  std::shared_ptr<const look_alike_stems> alikes;
  std::shared_ptr<const sorted_ids> ids;
  std::int64_t position = 0;  // of the bank's change log, included
  std::string bank_identity;  // of the bank it was read from
};

// Thrown when an index file cannot be used: missing, written by another version, cut short,
// damaged, or of another bank. The message says which.
struct index_file_unfit : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What an index file holds, in bytes: texts (question, answer, options, type), normalised forms,
// one entry a question, posting lists' slots and their ids, character weights, the choice layer's
// table of look-alike stems and the sorted ids.
struct index_file_parts {
  std::uint64_t texts = 0, norms = 0, entries = 0, gram_slots = 0, postings = 0, weights = 0,
                choice = 0, ids = 0, total = 0;
};

// Writes `index` to `file` so that load_index_file() reads it: first into a temporary file beside
// it ("FILE.partial.PID"), flushed to disk, then renamed over `file`, the folder flushed too, so
// that a writer killed on the way leaves the previous file (or none) in place. Throws
// std::runtime_error when the file cannot be written.
index_file_parts save_index_file(const std::filesystem::path& file, const saved_index& index);

// Says why an index file written for the bank `identity` at change-log `position` does not fit the
// bank, or "" when it does.
using identity_check = std::function<std::string(std::string_view identity, std::int64_t position)>;

// Reads `file` (a regular file only) into memory of its own and gives the index in it, whose
// arrays are used where they lie. Throws index_file_unfit unless it was written whole by this
// version and `fits` accepts the bank and position it was written for. Every byte is checked
// against the checksum written with it.
saved_index load_index_file(const std::filesystem::path& file, const identity_check& fits);

// Removes the temporary files of writers of `file` that were killed (their process is gone).
void remove_abandoned_index_files(const std::filesystem::path& file);

}  // namespace chati::service
