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
  look_alike_stems alikes;
  std::string stem_norm;
  try {
    read_bank(db.get(), [&](std::int64_t id, const question_view& row, std::string_view norm) {
      // A question stored with its options inside ("…？A.x B.y") is indexed by its stem, as
      // pasted questions are looked up by theirs.
      if (row.options.empty() && may_hold_options(row.question)) {
        const split_query split = split_pasted_options(row.question);
        if (!split.options.empty()) {
          stem_norm = encode_utf8(normalize_question(split.stem));
          norm = stem_norm;
        }
      }
      builder.add(row, norm, id);
      alikes.add(row, norm);
    });
  } catch (const std::runtime_error& e) {
    throw std::runtime_error("bank " + bank.string() + ": cannot read: " + e.what());
  }
  db.reset();
  alikes.finish();
  return std::make_unique<choice_index>(std::make_unique<ngram_index>(std::move(builder).build()), std::move(alikes));
}

}  // namespace chati::service
