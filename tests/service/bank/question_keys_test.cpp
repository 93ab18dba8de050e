// The in-memory keys an import finds questions by while the bank's index is rebuilt.

#include "sqlite/question_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace chati::service {
namespace {

// Questions whose keys share a hash are all found, the caller telling them apart, through the
// table's growth; a hash never stored finds nothing.
TEST(question_keys, every_id_of_a_hash_is_offered_until_one_is_taken) {
  question_keys keys;
  const std::uint64_t shared = question_keys::hash("下列说法正确的是", "A");
  for (std::int64_t id = 1; id <= 5000; ++id)
    keys.insert(id % 7 == 0 ? shared : question_keys::hash(std::to_string(id), "答"), id);
  EXPECT_EQ(keys.size(), 5000u);
  for (const std::int64_t wanted : {7, 700, 4998}) {
    std::vector<std::int64_t> offered;
    EXPECT_EQ(keys.find(shared,
                        [&](std::int64_t id) {
                          offered.push_back(id);
                          return id == wanted;
                        }),
              wanted);
    for (const std::int64_t id : offered) EXPECT_EQ(id % 7, 0);
  }
  EXPECT_EQ(keys.find(shared, [](std::int64_t) { return false; }), question_keys::no_id);
  EXPECT_EQ(keys.find(question_keys::hash("1", "答"), [](std::int64_t id) { return id == 1; }), 1);
  EXPECT_EQ(keys.find(question_keys::hash("不在里面", "答"), [](std::int64_t) { return true; }),
            question_keys::no_id);
  // The answer is part of the key.
  EXPECT_NE(question_keys::hash("问题", "甲"), question_keys::hash("问题", "乙"));
}

}  // namespace
}  // namespace chati::service
