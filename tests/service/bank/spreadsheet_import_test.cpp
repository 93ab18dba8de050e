// Import and remove of Excel workbooks, and of files that are not text at all, as a user runs
// them: the real chati-server binary on real files (fixtures/README.md says how they were made).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/bank_store.h"
#include "test_support.h"
#include "workbook_file.h"

namespace chati::service {
namespace {

using testing::finished_process;
using testing::temp_dir;
using testing::write_file;

const std::filesystem::path fixtures = CHATI_FIXTURES_DIR;

finished_process run(const temp_dir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), CHATI_SERVER_PATH);
  return testing::run_to_end(args, dir.path());
}

// "question|answer|options|type" a line, in the bank's order.
std::string rows_of(const std::filesystem::path& bank) {
  std::string out;
  open_bank_reader(bank.string())
      ->read_all([&](std::int64_t, const question_view& r, std::string_view) {
        out += std::string(r.question) + "|" + std::string(r.answer) + "|" +
               std::string(r.options) + "|" + std::string(r.type) + "\n";
      });
  return out;
}

TEST(spreadsheet_import, a_workbook_saved_by_libreoffice_goes_in_and_out_by_its_first_sheet) {
  temp_dir dir;
  const std::string bank = (dir / "b.sqlite").string(),
                    file = (fixtures / "questions.xlsx").string();
  auto imported = run(dir, {"import", "--bank", bank, file});
  EXPECT_EQ(imported.exit_code, 3) << imported.err;
  // Row 7 has no answer; row 5 is blank, so the rows after it keep the sheet's numbers.
  EXPECT_EQ(imported.err.substr(imported.err.find(file)), file + ":7: missing answer\n");
  EXPECT_NE(imported.out.find("6 added, 0 merged, 1 skipped"), std::string::npos) << imported.out;
  // Numbers as the sheet shows them, whatever the file stores (0.1+0.2 from a formula; 1E-006).
  EXPECT_EQ(rows_of(bank),
            "中国的首都是哪里？|B|A. 上海 B. 北京 C. 广州|单选题\n"
            "新中国成立于哪一年？|1949||填空题\n"
            "0.1加0.2等于多少？|0.3||\n"
            "下列哪个城市是\"直辖市\"，而且在长江边？|重庆||\n"
            "一毫米是多少千米？|0.000001||\n"
            "光在真空中每秒约走多少米？|299792458||\n");

  auto removed = run(dir, {"remove", "--bank", bank, file});
  EXPECT_EQ(removed.exit_code, 3) << removed.err;
  EXPECT_EQ(rows_of(bank), "");
}

TEST(spreadsheet_import, inline_strings_rich_text_and_references_as_other_writers_make_them) {
  temp_dir dir;
  const std::string bank = (dir / "b.sqlite").string(),
                    file = (fixtures / "inline_strings.xlsx").string();
  auto r = run(dir, {"import", "--bank", bank, file});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  // The header names column C the question and A the answer; row 5 has a value past them.
  EXPECT_EQ(r.err.substr(r.err.find(file)), file + ":5: expected 3 fields, found 5\n");
  EXPECT_EQ(rows_of(bank),
            "日本的首都是哪座城市？|东京||\n"
            "(1+2)÷10等于多少？|0.3||\n");
}

// A sheet past a bound is refused whole, with the bound it passed, before any row goes in: here
// after a good row.
TEST(spreadsheet_import, a_sheet_past_its_bounds_is_refused_whole_with_the_reason) {
  struct bound_case {
    const char* name;
    std::string rows;  // after the header and a good row
    std::string says;
  };
  std::string far_right, empty_cells, wide_row;
  for (int row = 3; row < 1000; ++row) {
    far_right += "<row r=\"" + std::to_string(row) + "\">" +
                 testing::inline_cell("ZZZ" + std::to_string(row), "x") + "</row>";
  }
  empty_cells = "<row r=\"3\">";
  for (int cell = 0; cell < (1 << 24); ++cell) empty_cells += "<c/>";
  empty_cells += "</row>";
  wide_row = "<row r=\"3\">" + testing::inline_cell("A3", std::string(600 * 1024, 'q')) +
             testing::inline_cell("B3", std::string(600 * 1024, 'a')) + "</row>";
  const bound_case cases[] = {
      {"a value far right", far_right, "cell ZZZ3 is past column AMJ, the last one read"},
      {"empty cells", empty_cells, "the sheet has more than 16777216 cells"},
      {"a wide row", wide_row, "row 3 holds more than 1 MiB of text"},
  };
  for (const bound_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const auto file = dir / "wide.xlsx";
    testing::write_workbook(file, "<row r=\"1\">" + testing::inline_cell("A1", "question") +
                                      testing::inline_cell("B1", "answer") + "</row><row r=\"2\">" +
                                      testing::inline_cell("A2", "中国的首都是哪里？") +
                                      testing::inline_cell("B2", "北京") + "</row>" + c.rows);
    const auto bank = dir / "b.sqlite";
    auto r = run(dir, {"import", "--bank", bank.string(), file.string()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, file.string() + ": " + c.says + "\n");
    EXPECT_FALSE(std::filesystem::exists(bank));
  }
}

// Shared strings past what the reader keeps in memory (32 MiB) are kept on disk and read back
// whole: the rows before, across and after that point go in intact.
TEST(spreadsheet_import, shared_strings_past_what_is_kept_in_memory_go_in_intact) {
  constexpr int rows = 640;  // 640 answers of 60,000 bytes: 36.6 MiB of shared strings
  std::vector<std::string> strings = {"question", "answer"};
  std::string sheet =
      "<row r=\"1\">" + testing::shared_cell("A1", 0) + testing::shared_cell("B1", 1) + "</row>";
  std::string expected;
  for (int i = 0; i < rows; ++i) {
    const std::string row = std::to_string(i + 2);
    const std::string question = "第" + std::to_string(i) + "题：这段很长的答案是什么？";
    const std::string answer =
        std::to_string(i) + std::string(60000, static_cast<char>('a' + i % 26));
    sheet += "<row r=\"" + row + "\">" + testing::shared_cell("A" + row, strings.size()) +
             testing::shared_cell("B" + row, strings.size() + 1) + "</row>";
    strings.push_back(question);
    strings.push_back(answer);
    expected += question + "|" + answer + "||\n";
  }
  temp_dir dir;
  const auto file = dir / "long.xlsx";
  testing::write_workbook(file, sheet, strings);
  const auto bank = dir / "b.sqlite";
  auto r = run(dir, {"import", "--bank", bank.string(), file.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Compared whole, but not printed: 36 MiB.
  const std::string got = rows_of(bank);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST(spreadsheet_import, a_file_that_is_not_text_gets_one_line_saying_what_it_seems_to_be) {
  struct not_text {
    const char* name;
    std::string bytes;
    const char* says;
  };
  const std::string zip = "PK\x03\x04\x14\x00\x00\x00";
  const not_text cases[] = {
      {"paper.pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj", "this seems to be a PDF document"},
      {"paper.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\0\0\0\0", 12),
       "this seems to be an old Office document"},
      {"paper.docx", zip + "word/document.xml", "this seems to be a Word document (.docx)"},
      {"papers.zip", zip + "paper1.csv", "this seems to be a zip archive"},
      {"photo.png", "\x89PNG\r\n\x1A\n", "this seems to be a PNG image"},
      {"broken.xlsx", zip + "xl/workbook.xml", "not a readable .xlsx workbook"},
  };
  for (const not_text& c : cases) {
    temp_dir dir;
    write_file(dir / c.name, c.bytes);
    const std::string bank = (dir / "b.sqlite").string();
    for (const char* command : {"import", "remove"}) {
      auto r = run(dir, {command, "--bank", bank, (dir / c.name).string()});
      EXPECT_EQ(r.exit_code, 1) << c.name;
      const std::string first_line = r.err.substr(0, r.err.find('\n') + 1);
      EXPECT_TRUE(first_line.starts_with((dir / c.name).string() + ": " + c.says)) << r.err;
      EXPECT_EQ(first_line, r.err) << "more than one line: " << r.err;
      if (std::string_view(command) == "remove") {
        EXPECT_TRUE(r.out.ends_with("; 1 file failed, nothing removed from it\n")) << r.out;
      }
    }
    EXPECT_FALSE(std::filesystem::exists(bank)) << c.name;
  }
}

}  // namespace
}  // namespace chati::service
