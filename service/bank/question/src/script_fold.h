#pragma once

namespace chati::service {

// One script for matching: a traditional character, or a variant form (爲/為, 衆/眾, 溫, 峯), as
// the simplified character OpenCC's character dictionaries give for it; other code points
// unchanged. One character for one character, from a table made once per process from the
// dictionaries: OpenCC's phrase conversion costs more per query than a whole lookup, and a
// one-to-one table keeps the positions of the text, which the rest of normalising relies on.
// The first call throws std::runtime_error when the dictionaries cannot be read.
char32_t fold_script(char32_t c);

}  // namespace chati::service
