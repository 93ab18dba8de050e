// Unanswered questions counted in memory between writes: counts add up, memory stays within its
// bound whatever is asked, and what must go is the least asked, counted as dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "misses/miss_recorder.h"

namespace chati::service {
namespace {

// Returns a default miss_entry when the key is absent, so a dropped key shows up as count 0 in a
// later check instead of failing here.
miss_entry find(const std::vector<miss_entry>& entries, const std::string& key) {
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const miss_entry& e) { return e.key == key; });
  return found == entries.end() ? miss_entry{} : *found;
}

TEST(miss_recorder, counts_a_question_under_its_key_with_its_first_example_and_sightings) {
  miss_recorder recorder(1 << 20);
  recorder.record("火星上最高的山", "火星上最高的山？", "", 0, 100);
  recorder.record("火星上最高的山", "  火星上最高的山  ", "", 0, 90);
  recorder.record("火星上最高的山", "火星上最高的山!", "", 0, 130);
  recorder.record("别的问题", "别的问题", "相近的问题", 0.5, 120);
  const auto taken = recorder.take();
  ASSERT_EQ(taken.size(), 2u);
  const miss_entry mars = find(taken, "火星上最高的山");
  EXPECT_EQ(mars.count, 3);
  EXPECT_EQ(mars.example, "火星上最高的山？");
  EXPECT_EQ(mars.first_seen,
            100);  // the first sighting made the entry; later ones only move last_seen
  EXPECT_EQ(mars.last_seen, 130);
  const miss_entry other = find(taken, "别的问题");
  EXPECT_EQ(other.nearest, "相近的问题");
  EXPECT_DOUBLE_EQ(other.nearest_score, 0.5);
  EXPECT_TRUE(recorder.take().empty()) << "a take empties the memory";
  // recorded counts every call (4 here), not the number of distinct keys (2), and it keeps
  // counting after take empties the memory.
  EXPECT_EQ(recorder.counts().recorded, 4u);
  EXPECT_EQ(recorder.counts().held_bytes, 0u);
}

TEST(miss_recorder, a_storm_of_distinct_questions_stays_within_the_bound_and_keeps_the_most_asked) {
  const std::size_t bound = 64 * 1024;
  miss_recorder recorder(bound);
  // Fifty sightings give this key a count that no storm key, each recorded once, can reach, so it
  // is the last thing eviction of the least asked should touch.
  for (int i = 0; i < 50; ++i) recorder.record("常问的问题", "常问的问题", "", 0, 1);
  std::size_t most_held = 0;
  for (int i = 0; i < 20000; ++i) {
    // The i % 300 padding makes entries range from about 20 to over 300 bytes, and 20000 of them
    // far exceed the 64 KiB bound.
    const std::string key =
        "风暴中的问题" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 300), 'x');
    recorder.record(key, key, "", 0, 2);
    // Sampling after every record checks the bound at every step, not only at the end.
    most_held = std::max(most_held, recorder.counts().held_bytes);
  }
  EXPECT_LE(most_held, bound);
  const miss_counts counts = recorder.counts();
  EXPECT_GT(counts.dropped, 0u);
  const auto taken = recorder.take();
  EXPECT_EQ(find(taken, "常问的问题").count, 50) << "the most asked question was dropped";
  // 20001 is the 20000 storm keys plus the one frequent key.
  EXPECT_EQ(counts.dropped + taken.size(), 20001u)
      << "every distinct question is either held or counted as dropped";
}

TEST(miss_recorder, a_batch_put_back_adds_to_what_was_counted_meanwhile) {
  miss_recorder recorder(1 << 20);
  recorder.record("问题", "问题", "", 0, 10);
  auto batch = recorder.take();
  recorder.record("问题", "问题", "", 0, 20);
  // The batch held count 1, seen at 10; merged with the new sighting at 20 it gives count 2,
  // first_seen 10 and last_seen 20.
  recorder.put_back(std::move(batch));
  const auto taken = recorder.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].count, 2);
  EXPECT_EQ(taken[0].first_seen, 10);
  EXPECT_EQ(taken[0].last_seen, 20);
}

TEST(miss_recorder, an_overlong_question_is_cut_on_a_character_boundary) {
  miss_recorder recorder(1 << 20);
  std::string long_question;
  // Each 长 is three UTF-8 bytes, so this is 6000 bytes. A cut length divisible by 3, such as 1023
  // bytes for 341 characters, shows that no character was split.
  for (int i = 0; i < 2000; ++i) long_question += "长";
  recorder.record(long_question, long_question, "", 0, 1);
  const auto taken = recorder.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_LE(taken[0].example.size(), 1024u);
  EXPECT_EQ(taken[0].example.size() % 3, 0u) << "cut inside a character";
}

}  // namespace
}  // namespace chati::service
