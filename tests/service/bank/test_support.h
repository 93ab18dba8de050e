#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "question/question.h"
#include "question/question_index.h"
#include "temp_dir.h"

namespace chati::service::testing {

// Writes `rows` into a new bank file `bank`, as import stores them, and opens the index over it.
std::unique_ptr<question_index> index_of_rows(const std::filesystem::path& bank,
                                              std::span<const question_row> rows);

}  // namespace chati::service::testing
