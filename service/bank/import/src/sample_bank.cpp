/*
 * Creates the sample bank when nothing exists at its path. It writes the built-in CSV rows, where
 * any bad line aborts, and then the poetry questions, all through one bank edit. On failure it
 * removes the partly built file and rethrows with a prefix.
 */
#include "import/sample_bank.h"

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "import/import_parsers.h"
#include "question/normalize.h"
#include "question/question_index.h"
#include "question/stored_norm.h"
#include "store/bank_store.h"
#include "text/utf8.h"

// The built-in CSV is linked into the program as bytes and a length; sample_questions_csv views
// them in place.
extern const unsigned char chati_sample_questions_csv[];
extern const std::size_t chati_sample_questions_csv_size;

namespace chati::service {

std::string_view sample_questions_csv() {
  return {reinterpret_cast<const char*>(chati_sample_questions_csv),
          chati_sample_questions_csv_size};
}

void ensure_sample_bank(const std::filesystem::path& bank, const std::filesystem::path& poems_dir) {
  std::error_code ec;
  // A bank already present is left alone; an error while checking counts as absent, so building
  // goes on.
  if (std::filesystem::exists(bank, ec)) return;
  if (bank.has_parent_path()) {
    std::filesystem::create_directories(bank.parent_path(), ec);
    if (ec) {
      throw std::runtime_error("bank " + bank.string() +
                               ": cannot create its directory: " + ec.message());
    }
  }
  // Built beside the bank and renamed into place, so that no half-made bank is ever seen.
  const std::filesystem::path building = bank.string() + ".building." + std::to_string(getpid());
  try {
    {
      auto edit = begin_bank_edit(building.string());
      auto sample = open_rows(sample_questions_csv());
      if (!sample.rows) throw std::runtime_error("built-in questions: " + sample.error);
      parsed_row row;
      while (sample.rows->next(row)) {
        if (!row.error.empty()) {
          throw std::runtime_error("built-in questions, line " + std::to_string(row.line) + ": " +
                                   row.error);
        }
        edit->add(row.row, row.norm);
      }
      for (const question_row& q : poetry_questions_in(poems_dir)) {
        edit->add(q, stored_norm(q.question, q.answer, q.options));
      }
      edit->commit();
    }
    std::filesystem::rename(building, bank);
  } catch (const std::exception& e) {
    std::filesystem::remove(building, ec);
    throw std::runtime_error(std::string("cannot create the sample bank: ") + e.what());
  }
}

void ensure_sample_bank(const std::filesystem::path& bank) {
  ensure_sample_bank(bank, default_poems_dir);
}

}  // namespace chati::service
