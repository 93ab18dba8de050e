#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "import/poetry.h"
#include "question/question.h"

namespace chati::service {

// The built-in general-knowledge and school questions (sample_questions.csv, compiled in).
std::string_view sample_questions_csv();

// Creates the sample bank at `bank` if no file is there yet (the built-in questions, plus poetry
// questions made from the poems of the fortunes-zh package when it is installed, as setup does).
// Throws std::runtime_error on failure.
void ensure_sample_bank(const std::filesystem::path& bank);

// Like ensure_sample_bank(bank), with the poems read from `poems_dir` (none when it has no poems).
void ensure_sample_bank(const std::filesystem::path& bank, const std::filesystem::path& poems_dir);

}  // namespace chati::service
