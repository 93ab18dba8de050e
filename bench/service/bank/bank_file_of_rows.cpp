/*
 * Makes a fresh folder with mkdtemp, imports every row with its stored norm through one bank edit
 * committed at the end, and removes the folder when the object is destroyed.
 */
#include "bank_file_of_rows.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

#include "question/stored_norm.h"
#include "store/bank_store.h"

namespace chati::service {

bank_file_of_rows::bank_file_of_rows(std::span<const question_row> rows) {
  std::string pattern = (std::filesystem::temp_directory_path() / "chati-bench-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the bank");
  dir_ = pattern;
  auto edit = begin_bank_edit(path().string());
  for (const question_row& row : rows)
    edit->add(row, stored_norm(row.question, row.answer, row.options));
  edit->commit();
}

bank_file_of_rows::~bank_file_of_rows() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace chati::service
