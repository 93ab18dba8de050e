// Feeds arbitrary bytes to the import parsers (CSV and JSON Lines with their escapes, UTF-8 and
// GB18030), starting from the seeds in fuzz_import_seeds/, and every question they accept to a
// lookup in a small index: normalising and matching see the same text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "import/import_parsers.h"
#include "import/sample_bank.h"
#include "search/ngram_index.h"
#include "text/utf8.h"

namespace {

const chati::service::ngram_index& sample_index() {
  static const chati::service::ngram_index index = [] {
    chati::service::ngram_index::builder builder;
    auto sample = chati::service::open_rows(chati::service::sample_questions_csv());
    chati::service::parsed_row row;
    while (sample.rows->next(row)) builder.add(row.row, row.norm);
    return std::move(builder).build();
  }();
  return index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto opened = chati::service::open_rows(bytes);
  if (opened.rows) {
    chati::service::parsed_row row;
    std::size_t last_line = 0;
    int lookups = 3;  // a few per input, to keep the runs quick
    while (opened.rows->next(row)) {
      // Lines only go forward, and every row is either good or says why not; a good row's texts are
      // UTF-8, whatever escapes (half a surrogate pair) or encodings the input held.
      if (row.line <= last_line) __builtin_trap();
      if (row.error.empty() &&
          (row.row.question.empty() || row.row.answer.empty() || row.norm.empty()))
        __builtin_trap();
      if (row.error.empty()) {
        for (const std::string& text :
             {row.row.question, row.row.answer, row.row.options, row.row.type, row.norm}) {
          if (!chati::service::is_valid_utf8(text)) __builtin_trap();
        }
      }
      last_line = row.line;
      if (row.error.empty() && lookups-- > 0) {
        for (const auto& m : sample_index().lookup(row.row.question, 5).matches) {
          if (!(m.score >= 0.0 && m.score <= 1.0)) __builtin_trap();
        }
      }
    }
  }
  chati::service::csv_reader reader(bytes);
  chati::service::csv_record record;
  while (reader.next(record)) {
  }
  return 0;
}
