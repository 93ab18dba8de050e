/*
 * Builds a question index over a fresh bank holding the given rows, stored as import stores them.
 */
#include "test_support.h"

#include "live/live_index.h"
#include "question/stored_norm.h"
#include "store/bank_store.h"

namespace chati::service::testing {

std::unique_ptr<question_index> index_of_rows(const std::filesystem::path& bank,
                                              std::span<const question_row> rows) {
  {
    // The edit lives in its own block, so it is closed after commit and before live_index opens
    // the same file.
    auto edit = begin_bank_edit(bank.string());
    for (const auto& row : rows) edit->add(row, stored_norm(row.question, row.answer, row.options));
    edit->commit();
  }
  return std::make_unique<live_index>(bank.string());
}

}  // namespace chati::service::testing
