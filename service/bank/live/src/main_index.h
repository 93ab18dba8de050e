#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "search/index_file.h"
#include "store/bank_store.h"

namespace chati::service {

class live_snapshot;

// The index of the bank up to a position of its change log, with its ids and look-alike table;
// the changes after it are searched beside it.
struct main_index {
  std::shared_ptr<const ngram_index> index;
  std::shared_ptr<const sorted_ids> ids;
  std::shared_ptr<const look_alike_stems> alikes;
  std::int64_t position = 0;  // of the change log, included
  std::string bank_identity;  // of the bank it was read from
  double seconds = 0;         // taken to read and build it
};

// Thrown out of read_main_index when `cancel` is set.
struct merge_cancelled {};

// The bank read whole.
main_index read_main_index(bank_reader& reader, const std::atomic<bool>& cancel);

// The changes of `snapshot` merged into its main index, from memory: the new index shares the
// texts of the old one, which answers until it is ready.
main_index merged_main_index(const live_snapshot& snapshot);

}  // namespace chati::service
