// The table of choice questions sharing a stem: which questions it keeps, and which it finds for a
// stem and the options pasted with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "question/normalize.h"
#include "question/pasted_options.h"
#include "search/look_alike_stems.h"
#include "text/utf8.h"

namespace chati::service {
namespace {

const question_row rows[] = {
    {"下列说法正确的是？", "A", "A.甲 B.乙 C.丙", "单选题"},  // 1
    {"下列说法正确的是？", "B", "A.丁 B.乙 C.戊", "单选题"},  // 2
    {"以下哪项是对的？", "A", "A.甲 B.乙", "单选题"},         // 3
    {"以下哪项是对的？", "甲", "甲", ""},                     // 4: options, but fewer than two
    {"哪个最大？", "A", "A.甲 B.乙", "单选题"},               // 5
    {"哪个最小？", "甲", "", ""},                             // 6
    {"哪个最小？", "A", "A.甲 B.乙", "单选题"},               // 7
};

ngram_index index_of_rows() {
  ngram_index::builder builder;
  std::int64_t id = 0;
  for (const question_row& row : rows)
    builder.add(row, encode_utf8(normalize_question(row.question)), ++id);
  return std::move(builder).build();
}

std::vector<std::int64_t> found(const look_alike_stems& table, std::string_view stem,
                                std::string_view pasted) {
  std::vector<std::int64_t> ids;
  for (const look_alike& q : table.sharing(encode_utf8(normalize_question(stem)),
                                           compared_options(parse_stored_options(pasted))))
    ids.push_back(q.question.id);
  return ids;
}

struct sharing_case {
  const char* stem;
  const char* pasted;
  std::vector<std::int64_t> shared_only, every_stem;
};

TEST(look_alike_stems, keep_the_stems_several_choice_questions_share) {
  const ngram_index index = index_of_rows();
  const look_alike_stems shared_only = look_alike_stems::of(index);
  const look_alike_stems every_stem = look_alike_stems::of(index, true);
  const sharing_case cases[] = {
      {"下列说法正确的是？", "A.丙 B.甲", {1}, {1}},
      {"下列说法正确的是？", "A.乙 B.甲", {1, 2}, {1, 2}},  // the one holding both first
      {"下列说法正确的是？", "A.庚 B.辛", {}, {}},
      {"以下哪项是对的？", "A.甲 B.乙", {}, {3}},  // the other's options are no choice
      {"哪个最大？", "A.甲 B.乙", {}, {5}},
      {"哪个最小？", "A.甲 B.乙", {}, {7}},
  };
  for (const sharing_case& c : cases) {
    EXPECT_EQ(found(shared_only, c.stem, c.pasted), c.shared_only) << c.stem << " " << c.pasted;
    EXPECT_EQ(found(every_stem, c.stem, c.pasted), c.every_stem) << c.stem << " " << c.pasted;
  }
}

}  // namespace
}  // namespace chati::service
