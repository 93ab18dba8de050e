/*
 * Reads a single question by its id from PostgreSQL, on a connection that is opened without
 * checking or creating the schema.
 */
#include "store/question_store.h"
#include "postgres/connection.h"
#include "postgres/stores.h"

namespace chati::service {
namespace {

class postgresql_question_store final : public question_store {
 public:
  explicit postgresql_question_store(std::string_view url) : conn_(pg_connect(url)) {}

  // Returns nullopt when no row has the id; id is the primary key, so at most one row is read.
  std::optional<question_row> find(std::int64_t id) override {
    pg_prepare(conn_.get(), "",
               "SELECT question, answer, options, type FROM question WHERE id = $1");
    const pg_result r = pg_run(conn_.get(), "", {id});
    if (PQntuples(r.get()) == 0) return std::nullopt;
    return question_row{std::string(pg_text(r.get(), 0, 0)), std::string(pg_text(r.get(), 0, 1)),
                        std::string(pg_text(r.get(), 0, 2)), std::string(pg_text(r.get(), 0, 3))};
  }

 private:
  pg_connection conn_;
};

}  // namespace

std::unique_ptr<question_store> open_postgresql_question_store(std::string_view url) {
  return std::make_unique<postgresql_question_store>(url);
}

}  // namespace chati::service
