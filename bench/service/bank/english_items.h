#pragma once

#include <filesystem>

#include "subject_set.h"

// English fill-in-the-blank questions made of real quotations (the English collections of Debian's
// fortunes), a tenth of the quotations held out of the bank. Queries add what students add: a
// typo or two, letters transposed or dropped, all lowercase, the full-width letters of a Chinese
// input method, spaces doubled or missing after punctuation, or only the first two thirds of the
// words pasted; and held-out quotations, which must not be answered.
subject_set english_items(const std::filesystem::path& fortunes_dir, unsigned seed,
                          std::size_t queries);
