// Rows read ahead on another thread come as the file's own reader gives them.

#include "import/read_ahead_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace chati::service {
namespace {

using row_fields =
    std::tuple<std::size_t, std::string, std::string, std::string>;  // line, question, norm, error

std::vector<row_fields> all_rows(row_reader& rows) {
  std::vector<row_fields> out;
  parsed_row r;
  while (rows.next(r)) out.emplace_back(r.line, r.row.question, r.norm, r.error);
  return out;
}

// Several batches of rows, bad ones among them, and a file shorter than one batch.
TEST(read_ahead_rows, gives_every_row_in_order_with_its_line_and_problem) {
  for (const int count : {0, 5, 1023, 1024, 3001}) {
    std::string csv = "question,answer\n";
    for (int i = 0; i < count; ++i) {
      csv += i % 97 == 3 ? "no answer here\n"
                         : "第" + std::to_string(i) + "题是什么,答" + std::to_string(i) + "\n";
    }
    auto direct = open_rows(csv);
    auto ahead = open_rows(csv);
    ASSERT_TRUE(direct.rows && ahead.rows);
    read_ahead_rows rows(std::move(ahead.rows));
    const auto expected = all_rows(*direct.rows);
    EXPECT_EQ(all_rows(rows), expected) << count;
    EXPECT_EQ(expected.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(rows.offset(), csv.size()) << count;
  }
}

// An edit that fails midway drops its reader while rows are still being read.
TEST(read_ahead_rows, can_be_left_before_the_end) {
  std::string csv = "question,answer\n";
  for (int i = 0; i < 50000; ++i) csv += "问题" + std::to_string(i) + ",答案\n";
  auto opened = open_rows(csv);
  ASSERT_TRUE(opened.rows);
  read_ahead_rows rows(std::move(opened.rows));
  parsed_row r;
  ASSERT_TRUE(rows.next(r));
  EXPECT_EQ(r.row.question, "问题0");
}

}  // namespace
}  // namespace chati::service
