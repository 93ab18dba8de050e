// A bank whose texts recur in hundreds of questions each: eighty phrases, every two of them under
// two templates, so that every bigram of a query is held by hundreds of questions and a lookup
// goes first through the lists of pairs of bigrams, then, when no question of those comes near,
// through the bigrams alone. Both find the right question, in an index built from the bank, read
// back from its index file, and with questions added while it runs.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "live/live_index.h"
#include "question/stored_norm.h"
#include "store/bank_store.h"
#include "temp_dir.h"
#include "text/utf8.h"
#include "wait_until.h"

namespace chati::service {
namespace {

using testing::temp_dir;

constexpr std::size_t phrase_count = 80;

std::u32string phrase(std::size_t p) {
  std::u32string out;
  for (char32_t c = 0; c < 5; ++c) out += static_cast<char32_t>(0x5000 + p * 5 + c);
  return out;
}

std::u32string question(std::size_t a, std::size_t b, bool relation) {
  return relation ? U"请解释“" + phrase(a) + U"”与“" + phrase(b) + U"”的关系。"
                  : U"“" + phrase(a) + U"，" + phrase(b) + U"”的下一句是？";
}

// The bank file of every question(a, b, relation).
void write_bank(const std::filesystem::path& bank) {
  auto edit = begin_bank_edit(bank.string());
  for (std::size_t a = 0; a < phrase_count; ++a) {
    for (std::size_t b = 0; b < phrase_count; ++b) {
      for (bool relation : {false, true}) {
        const question_row row{encode_utf8(question(a, b, relation)), "答案", "", ""};
        edit->add(row, stored_norm(row.question, row.answer, row.options));
      }
    }
  }
  edit->commit();
}

struct noisy_case {
  const char* noise;
  std::size_t a, b;
  bool relation;
  std::u32string (*make)(std::u32string);
};

const noisy_case noisy_cases[] = {
    {"as it is", 3, 77, false, [](std::u32string q) { return q; }},
    {"a character replaced", 50, 12, true, [](std::u32string q) { return q.replace(5, 1, U"错"); }},
    {"a character dropped", 21, 68, true, [](std::u32string q) { return q.erase(12, 1); }},
    {"its start dropped", 77, 3, false, [](std::u32string q) { return q.substr(3); }},
    {"its middle copied", 40, 9, true, [](std::u32string q) { return q.substr(3, q.size() - 6); }},
    // Questions of the other template are short: their few pairs all span the middle.
    {"a short one, a character replaced", 62, 8, false,
     [](std::u32string q) { return q.replace(9, 1, U"错"); }},
    {"a short one, its middle character dropped", 30, 55, false,
     [](std::u32string q) { return q.erase(8, 1); }},
};

// Its matches as question and score, in order.
std::vector<std::pair<std::string, double>> answers(const question_index& index,
                                                    const std::string& query) {
  std::vector<std::pair<std::string, double>> out;
  for (const match& m : index.lookup(query, 5).matches) out.emplace_back(m.question, m.score);
  return out;
}

TEST(pair_lists, a_query_of_common_bigrams_finds_its_question_built_and_read_back) {
  temp_dir dir;
  const auto bank = dir / "recurring.sqlite";
  const auto snapshot = dir / "snapshots" / "recurring.index";
  write_bank(bank);
  const live_index built(bank.string());
  {
    live_index writer(bank.string(), {.index_file = snapshot});
    writer.start_following();
    EXPECT_TRUE(testing::wait_until([&] { return std::filesystem::exists(snapshot); },
                                    std::chrono::seconds(60)));
    writer.stop_following();
  }
  const live_index read_back(bank.string(), {.index_file = snapshot});
  ASSERT_EQ(read_back.status().index, "snapshot");

  for (const noisy_case& c : noisy_cases) {
    SCOPED_TRACE(c.noise);
    const std::string query = encode_utf8(c.make(question(c.a, c.b, c.relation)));
    const auto r = built.lookup(query, 5);
    ASSERT_FALSE(r.matches.empty()) << query;
    EXPECT_EQ(r.matches[0].question, encode_utf8(question(c.a, c.b, c.relation))) << query;
    EXPECT_TRUE(r.matches[0].confident) << query << " scored " << r.matches[0].score;
    EXPECT_EQ(answers(read_back, query), answers(built, query)) << query;
  }
}

// A query whose phrases are swapped holds no pair of the bank's questions near it: its question is
// found by the bigrams it shares.
TEST(pair_lists, a_query_sharing_only_bigrams_finds_its_question) {
  temp_dir dir;
  const auto bank = dir / "recurring.sqlite";
  write_bank(bank);
  {
    // The question of two phrases in one order only.
    auto edit = begin_bank_edit(bank.string());
    const question_row row{"“" + encode_utf8(phrase(5) + U"，" + phrase(6)) + "”出自哪首诗？",
                           "某诗", "", ""};
    edit->add(row, stored_norm(row.question, row.answer, row.options));
    edit->commit();
  }
  const live_index index(bank.string());
  const std::string swapped = "“" + encode_utf8(phrase(6) + U"，" + phrase(5)) + "”出自哪首诗？";
  const auto r = index.lookup(swapped, 5);
  ASSERT_FALSE(r.matches.empty());
  EXPECT_EQ(r.matches[0].answer, "某诗");
}

constexpr std::size_t far_phrases = 160;

std::u32string far_apart(std::size_t a, std::size_t b, std::u32string_view kind = U"诗") {
  return U"“" + phrase(a) + U"”这句" + std::u32string(kind) + U"的下一句，是不是“" + phrase(b) +
         U"”？";
}

// The bank file of every far_apart(a, b) of far_phrases phrases, and `more` questions.
void write_far_apart_bank(const std::filesystem::path& bank,
                          const std::vector<std::u32string>& more = {}) {
  auto edit = begin_bank_edit(bank.string());
  for (std::size_t a = 0; a < far_phrases; ++a) {
    for (std::size_t b = 0; b < far_phrases; ++b) {
      const question_row row{encode_utf8(far_apart(a, b)), a + 1 == b ? "是" : "不是", "", ""};
      edit->add(row, stored_norm(row.question, row.answer, row.options));
    }
  }
  for (const std::u32string& question : more) {
    const question_row row{encode_utf8(question), "另一题", "", ""};
    edit->add(row, stored_norm(row.question, row.answer, row.options));
  }
  edit->commit();
}

// Two phrases far apart in a template, every two of 160 phrases: no pair spans both, and each pair
// of the query (a phrase and the template's middle) is held by the 160 questions of that phrase
// in that place. The question is the one the lists of its two phrases share.
TEST(pair_lists, phrases_far_apart_find_the_question_holding_both) {
  temp_dir dir;
  const auto bank = dir / "far_apart.sqlite";
  write_far_apart_bank(bank);
  const live_index index(bank.string());
  const struct {
    const char* noise;
    std::size_t a, b;
    std::u32string (*make)(std::u32string);
  } cases[] = {
      {"as it is", 41, 42, [](std::u32string q) { return q; }},
      {"the first phrase mistyped", 7, 150,
       [](std::u32string q) { return q.replace(2, 1, U"错"); }},
      {"the second phrase mistyped", 99, 3,
       [](std::u32string q) { return q.replace(21, 1, U"错"); }},
      {"the middle mistyped", 120, 121, [](std::u32string q) { return q.replace(10, 1, U"错"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.noise);
    const auto r = index.lookup(encode_utf8(c.make(far_apart(c.a, c.b))), 5);
    ASSERT_FALSE(r.matches.empty());
    EXPECT_EQ(r.matches[0].question, encode_utf8(far_apart(c.a, c.b)));
    EXPECT_TRUE(r.matches[0].confident) << r.matches[0].score;
  }
}

// A typo that makes the query's template another one of the bank's forms a pair with the query's
// first phrase that two other questions hold by chance: the rarest list of the query, far rarer
// than its own (160 questions each). Those two share too little of the query; the question is
// found among the questions of the lists after it.
TEST(pair_lists, a_typo_pair_held_by_chance_leaves_the_question_found) {
  std::vector<std::u32string> more;
  for (std::size_t a = 200; a < 217; ++a) {
    for (std::size_t b = 200; b < 217; ++b) more.push_back(far_apart(a, b, U"词"));
  }
  more.push_back(far_apart(7, 300, U"词"));
  more.push_back(far_apart(7, 301, U"词"));
  temp_dir dir;
  const auto bank = dir / "typo_pair.sqlite";
  write_far_apart_bank(bank, more);
  const live_index index(bank.string());
  const auto r = index.lookup(encode_utf8(far_apart(7, 150, U"词")), 5);
  ASSERT_FALSE(r.matches.empty());
  EXPECT_EQ(r.matches[0].question, encode_utf8(far_apart(7, 150)));
  EXPECT_EQ(r.matches[0].answer, "不是");
}

// Questions of a new template added while the index runs are found, in the small index of recent
// changes and in the main indexes that merges build with them.
TEST(pair_lists, questions_added_while_running_are_found_through_merges) {
  temp_dir dir;
  const auto bank = dir / "recurring.sqlite";
  write_bank(bank);
  live_index index(bank.string(), {.wait = std::chrono::milliseconds(20),
                                   .merge_at = 2,
                                   .merge_after = std::chrono::hours(1),
                                   .index_file = {}});
  index.start_following();
  auto source = [](std::size_t a, std::size_t b) { return phrase(a) + U"与" + phrase(b); };
  auto first_answer = [&](std::size_t a, std::size_t b) {
    // Typed without the second phrase's first character.
    std::u32string query = source(a, b).erase(6, 1) + U"出自哪里";
    const auto r = index.lookup(encode_utf8(query), 5);
    return r.matches.empty() ? std::string() : r.matches[0].answer;
  };
  const struct {
    std::size_t a, b;
    const char* answer;
  } added[] = {{7, 8, "第一首"}, {9, 10, "第二首"}, {11, 12, "第三首"}, {13, 14, "第四首"}};
  for (const auto& q : added) {
    {
      auto edit = begin_bank_edit(bank.string());
      const question_row row{encode_utf8(source(q.a, q.b) + U"出自哪里？"), q.answer, "", ""};
      edit->add(row, stored_norm(row.question, row.answer, row.options));
      edit->commit();
    }
    EXPECT_TRUE(testing::wait_until([&] { return first_answer(q.a, q.b) == q.answer; },
                                    std::chrono::seconds(60)))
        << q.answer;
  }
  for (const auto& q : added) EXPECT_EQ(first_answer(q.a, q.b), q.answer);
  index.stop_following();
}

}  // namespace
}  // namespace chati::service
