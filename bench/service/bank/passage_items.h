#pragma once

#include <filesystem>

#include "subject_set.h"

// Reading-comprehension questions: passages of 300 to 3,000 characters of real Chinese prose (the
// `chinese` collection of Debian's fortunes-zh, records joined), each followed by one of several
// questions about it, which the bank holds as separate questions. Queries paste a stored question
// whole, or with one typo in the passage or in the question after it.
subject_set passage_items(const std::filesystem::path& fortunes_file, unsigned seed,
                          std::size_t passages, std::size_t queries);
