#include <stdexcept>

#include "bank_file.h"
#include "bank/text.h"
#include "choice_index.h"
#include "look_alike_stems.h"
#include "ngram_index.h"
#include "normalize.h"
#include "pasted_options.h"

namespace chati::service {
std::unique_ptr<question_index> open_question_index(const std::filesystem::path& bank) {
  auto db = open_bank_for_reading(bank);
  ngram_index::builder builder;
  std::string stem_norm;
  try {
    read_bank(db.get(), [&](std::int64_t id, const question_view& row, std::string_view norm) {
      builder.add(row, indexed_norm(row, norm, stem_norm), id);
    });
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("bank " + bank.string() + ": cannot read: " + e.what());
  }
  db.reset();
  auto index = std::make_unique<ngram_index>(std::move(builder).build());
  auto alikes = std::make_shared<look_alike_stems>(look_alike_stems::of(*index));
  return std::make_unique<choice_index>(std::move(index), std::move(alikes));
}

}  // namespace chati::service
