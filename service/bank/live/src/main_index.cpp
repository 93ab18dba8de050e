#include "main_index.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "live_snapshot.h"
#include "search/choice_index.h"

namespace chati::service {
namespace {

using clock_type = std::chrono::steady_clock;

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

}  // namespace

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

main_index merged_main_index(const live_snapshot& snapshot) {
  const auto started = clock_type::now();
  main_index out;
  out.position = snapshot.position();
  complete(out, snapshot.merged(), started);
  return out;
}

}  // namespace chati::service
