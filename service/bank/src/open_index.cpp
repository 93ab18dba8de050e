/*
 * Reads every row of an SQLite bank into an ngram index under the bank's ids, builds the
 * look-alike stems table from that index and returns both wrapped in a choice_index.
 */
#include <stdexcept>

#include "bank/text.h"
#include "choice_index.h"
#include "look_alike_stems.h"
#include "ngram_index.h"
#include "normalize.h"
#include "pasted_options.h"
#include "sqlite/bank.h"

namespace chati::service {
std::unique_ptr<question_index> open_question_index(const std::filesystem::path& bank) {
  ngram_index::builder builder;
  // Scratch handed to indexed_norm for each row and kept across rows.
  std::string stem_norm;
  open_sqlite_bank_reader(bank)->read_all([&](std::int64_t id, const question_view& row, std::string_view norm) {
    builder.add(row, indexed_norm(row, norm, stem_norm), id);
  });
  auto index = std::make_unique<ngram_index>(std::move(builder).build());
  auto alikes = std::make_shared<look_alike_stems>(look_alike_stems::of(*index));
  return std::make_unique<choice_index>(std::move(index), std::move(alikes));
}

}  // namespace chati::service
