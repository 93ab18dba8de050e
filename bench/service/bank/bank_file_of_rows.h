#pragma once

#include <filesystem>
#include <span>

#include "question/question.h"

namespace chati::service {

// A bank file in a folder of its own under $TMPDIR, holding the rows as import stores them (a
// question already there with the same answer is merged); removed with the folder at the end.
class bank_file_of_rows {
 public:
  explicit bank_file_of_rows(std::span<const question_row> rows);
  ~bank_file_of_rows();
  bank_file_of_rows(const bank_file_of_rows&) = delete;
  bank_file_of_rows& operator=(const bank_file_of_rows&) = delete;

  std::filesystem::path path() const { return dir_ / "bank.sqlite"; }

 private:
  std::filesystem::path dir_;
};

}  // namespace chati::service
