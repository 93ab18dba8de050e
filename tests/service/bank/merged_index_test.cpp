// A live bank's main index merged with its recent changes in memory: the merged index holds exactly
// the snapshot's questions, outlives the indexes whose texts it shares, and scores as an index
// built afresh from the same questions.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <unordered_map>

#include "live_snapshot.h"
#include "question/normalize.h"
#include "text/utf8.h"

namespace chati::service {
namespace {

// Questions unlike each other, a few dozen characters long, as many banks hold.
std::string question_text(std::mt19937& rng) {
  static const std::u32string pool =
      U"天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳云腾致雨露结为霜金生丽水玉"
      U"出昆冈";
  std::uniform_int_distribution<std::size_t> length(12, 40), pick(0, pool.size() - 1);
  std::u32string q;
  for (std::size_t n = length(rng); n > 0; --n) q += pool[pick(rng)];
  return encode_utf8(q) + "？";
}

using questions = std::map<std::int64_t, question_row>;

std::string norm_of(const question_row& row) {
  return encode_utf8(normalize_question(row.question));
}

ngram_index index_of(const questions& rows) {
  ngram_index::builder builder;
  for (const auto& [id, row] : rows) builder.add(row, norm_of(row), id);
  return std::move(builder).build();
}

using texts = std::map<std::int64_t, std::array<std::string, 4>>;

texts texts_of(const questions& rows) {
  texts out;
  for (const auto& [id, row] : rows) out[id] = {row.question, row.answer, row.options, row.type};
  return out;
}

texts contents(const ngram_index& index) {
  texts out;
  index.for_each([&](const question_view& row, std::u32string_view norm, std::int64_t id) {
    EXPECT_EQ(encode_utf8(norm),
              encode_utf8(ngram_index::compared(normalize_question(row.question))));
    const std::array<std::string, 4> t{std::string(row.question), std::string(row.answer),
                                       std::string(row.options), std::string(row.type)};
    EXPECT_TRUE(out.emplace(id, t).second);
  });
  return out;
}

TEST(merged_index, holds_the_snapshot_questions_and_outlives_what_it_was_merged_from) {
  std::mt19937 rng(11);
  questions bank;
  for (std::int64_t id = 1; id <= 3000; ++id)
    bank[id] = {question_text(rng), "答案" + std::to_string(id), "", "填空题"};

  // Most of the first questions change (their texts then fill little of the blocks they are in),
  // a few elsewhere, and new ones come.
  std::unordered_map<std::int64_t, changed_question> changed;
  std::int64_t position = 0;
  auto change = [&](std::int64_t id, std::optional<question_row> row) {
    changed_question& c = changed[id];
    c.position = ++position;
    c.norm = row ? norm_of(*row) : "";
    c.row = std::move(row);
  };
  questions expected = bank;
  for (std::int64_t id = 1; id <= 3000; ++id) {
    if (id <= 700 ? id % 5 == 0 : id % 97 != 0) continue;
    if (id % 2 == 0) {
      change(id, std::nullopt);
      expected.erase(id);
    } else {
      question_row row{question_text(rng), "改过的答案", "", ""};
      change(id, row);
      expected[id] = row;
    }
  }
  for (std::int64_t id = 3001; id <= 3200; ++id) {
    question_row row{question_text(rng), "新答案", "", "简答题"};
    change(id, row);
    expected[id] = row;
  }

  std::optional<ngram_index> merged;
  {
    auto main = std::make_shared<const ngram_index>(index_of(bank));
    auto ids = std::make_shared<std::vector<std::int64_t>>();
    for (const auto& [id, row] : bank) ids->push_back(id);
    const live_snapshot snapshot(
        main, std::make_shared<const sorted_ids>(sorted_ids{*ids, ids}),
        std::make_shared<const look_alike_stems>(look_alike_stems::of(*main)), changed, position,
        1);
    merged.emplace(snapshot.merged());
  }
  // The main index and the changes are gone: the merged index holds the texts it shares.
  EXPECT_EQ(contents(*merged), texts_of(expected));

  const ngram_index fresh = index_of(expected);
  for (std::int64_t id : {3, 5, 701, 1455, 2999, 3001, 3200}) {
    SCOPED_TRACE(id);
    const auto row = expected.find(id);
    if (row == expected.end()) continue;
    // The question itself, and with a character dropped: found alike, with the same score.
    std::u32string typo = normalize_question(row->second.question);
    typo.erase(typo.size() / 2, 1);
    for (const std::string& query : {row->second.question, encode_utf8(typo)}) {
      const lookup_result a = merged->lookup(query, 3), b = fresh.lookup(query, 3);
      ASSERT_FALSE(a.matches.empty());
      ASSERT_FALSE(b.matches.empty());
      EXPECT_EQ(a.matches.front().id, id);
      EXPECT_EQ(std::tie(a.matches.front().id, a.matches.front().answer, a.matches.front().score),
                std::tie(b.matches.front().id, b.matches.front().answer, b.matches.front().score));
    }
  }
}

}  // namespace
}  // namespace chati::service
