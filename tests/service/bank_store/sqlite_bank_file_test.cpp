// What only a bank file does: it can be replaced under a reader, which then reads it anew. The
// cases every bank shares are in bank_interface_test.cpp.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "following.h"
#include "question/stored_norm.h"
#include "store/bank_store.h"
#include "temp_dir.h"

namespace chati::service {
namespace {

using testing::answers;
using testing::questions_of;
using testing::read_whole;
using testing::temp_dir;

// Writes the backup's bytes into the bank: the same file (device and inode), other contents.
void copy_into(const std::filesystem::path& backup, const std::filesystem::path& bank) {
  std::ifstream in(backup, std::ios::binary);
  std::ofstream out(bank, std::ios::binary);
  out << in.rdbuf();
}

void add(const std::filesystem::path& bank, const std::vector<std::string>& questions) {
  auto edit = begin_bank_edit(bank.string());
  for (const auto& q : questions) {
    const question_row row{q, q + "的答案", "", ""};
    edit->add(row, stored_norm(row.question, row.answer, row.options));
  }
  edit->commit();
}

// An operator restores an older copy: moved over the bank (another file at its path) or copied
// into it (the same file, other contents).
TEST(sqlite_bank_file, a_bank_file_replaced_under_a_reader_is_read_anew_after_a_gap) {
  const std::pair<const char*, void (*)(const std::filesystem::path&, const std::filesystem::path&)>
      restores[] = {
          {"moved over",
           [](const auto& backup, const auto& bank) { std::filesystem::rename(backup, bank); }},
          {"copied into", copy_into},
      };
  for (const auto& [how, restore] : restores) {
    temp_dir dir;
    const auto bank = dir / "bank.sqlite";
    const auto backup = dir / "backup.sqlite";
    // Made by more transactions than the bank: a connection sees a file changed under it by the
    // count of transactions the file records.
    add(backup, {"备份里的题"});
    add(backup, {"备份里的另一题"});
    add(bank, {"甲题", "乙题", "丙题"});
    auto reader = open_bank_reader(bank.string());
    std::int64_t position = 0;
    read_whole(*reader, &position);
    EXPECT_TRUE(reader->changes_after(position, 100).empty()) << how;

    restore(backup, bank);
    EXPECT_THROW(reader->changes_after(position, 100), change_log_gap) << how;
    EXPECT_EQ(read_whole(*reader, &position), (answers{{"备份里的题", "备份里的题的答案"},
                                                       {"备份里的另一题", "备份里的另一题的答案"}}))
        << how;
    EXPECT_TRUE(reader->changes_after(position, 100).empty()) << how;
    add(bank, {"恢复后的题"});
    EXPECT_EQ(questions_of(*reader, position), std::vector<std::string>{"恢复后的题"}) << how;
  }
}

}  // namespace
}  // namespace chati::service
