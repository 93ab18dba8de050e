/*
 * Looks up one question's text, answer, options and type by id. It uses a single statement,
 * prepared when the store opens and reused for every lookup. find copies the columns into strings
 * before resetting, because the text views are valid only until then.
 */
#include "store/question_store.h"
#include "sqlite/stores.h"

namespace chati::service {
namespace {

class sqlite_question_store final : public question_store {
 public:
  explicit sqlite_question_store(const std::filesystem::path& bank)
      : db_(open_existing_bank_file(bank)),
        find_(db_.get(), "SELECT question, answer, options, type FROM question WHERE id = ?1") {}

  std::optional<question_row> find(std::int64_t id) override {
    // When step returns false, it has already reset the statement, so an unknown id needs no reset
    // here.
    if (!find_.bind({id}).step()) return std::nullopt;
    question_row out{std::string(find_.text(0)), std::string(find_.text(1)),
                     std::string(find_.text(2)), std::string(find_.text(3))};
    // Leaves no read open between lookups.
    find_.reset();
    return out;
  }

 private:
  // Declared before find_, so the connection is built before the statement is prepared on it and
  // is closed only after the statement is finalized.
  sqlite_connection db_;
  sqlite_statement find_;
};

}  // namespace

std::unique_ptr<question_store> open_sqlite_question_store(const std::filesystem::path& bank) {
  return std::make_unique<sqlite_question_store>(bank);
}

}  // namespace chati::service
