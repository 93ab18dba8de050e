// Repeated questions are answered from the cache of rendered answers: each in its own words, never
// from an earlier state of the bank, and within the memory it is given.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <memory>
#include <random>
#include <string>

#include "answer_cache.h"
#include "percent_encode.h"
#include "query_endpoint.h"
#include "raw_http.h"
#include "running_server.h"

namespace chati::service::testing {
namespace {

// "中国的首都" and "【单选题】中国的首都？" read the same once type labels and punctuation are set
// aside.
const std::string plain = "/tmbx/qutimu.php?w=%E4%B8%AD%E5%9B%BD%E7%9A%84%E9%A6%96%E9%83%BD";
const std::string labelled =
    "/tmbx/"
    "qutimu.php?w=%E3%80%90%E5%8D%95%E9%80%89%E9%A2%98%E3%80%91%E4%B8%AD%E5%9B%BD%E7%9A%84%E9%A6%"
    "96%E9%83%BD%EF%BC%9F";

raw_response get(int port, const std::string& target, std::string_view headers = {}) {
  auto response = request_once(port, get_request(target, headers));
  if (!response) ADD_FAILURE() << "no response to " << target;
  return response.value_or(raw_response{});
}

TEST(answer_cache, answers_the_same_question_in_other_words_without_a_lookup) {
  running_server server;
  // Asked once, an answer is not kept; from its second time on, it is.
  const raw_response first = get(server.port(), plain);
  get(server.port(), plain);
  const raw_response again = get(server.port(), labelled);
  EXPECT_EQ(server.index().queries().size(), 2u);
  EXPECT_NE(first.body.find("你的问题：中国的首都</p>"), std::string::npos);
  EXPECT_NE(again.body.find("你的问题：【单选题】中国的首都？"), std::string::npos)
      << "each asker sees their own words";
  EXPECT_NE(again.body.find("答案：北京"), std::string::npos);

  get(server.port(), plain, "Accept: application/json\r\n");
  get(server.port(), plain, "Accept: application/json\r\n");
  EXPECT_EQ(server.index().queries().size(), 4u) << "JSON is kept apart from HTML";
  const auto json =
      nlohmann::json::parse(get(server.port(), labelled, "Accept: application/json\r\n").body);
  EXPECT_EQ(server.index().queries().size(), 4u);
  EXPECT_EQ(json["query"], "【单选题】中国的首都？");
  ASSERT_EQ(json["matches"].size(), 1u);
  EXPECT_EQ(json["matches"][0]["answer"], "北京");
}

TEST(answer_cache, is_emptied_when_the_bank_changes) {
  running_server server;
  for (int i = 0; i < 3; ++i) get(server.port(), plain);
  ASSERT_EQ(server.index().queries().size(), 2u);
  server.index().change_generation();
  get(server.port(), plain);
  get(server.port(), plain);
  EXPECT_EQ(server.index().queries().size(), 3u) << "asked before, so kept again at once";
}

TEST(answer_cache, is_off_at_zero_bytes) {
  server_settings settings;
  settings.cache_bytes = 0;
  running_server server(sample_questions(), settings);
  for (int i = 0; i < 3; ++i) get(server.port(), plain);
  EXPECT_EQ(server.index().queries().size(), 3u);
}

TEST(answer_cache, stays_within_its_bytes_and_keeps_what_is_used) {
  constexpr std::size_t capacity = 256 * 1024;
  answer_cache cache(capacity);
  const auto answer = std::make_shared<const cached_answer>(cached_answer{
      "text/html", {std::string(700, 'b'), std::string(300, 'a')}, "understood", true});
  for (int i = 0; i < 2000; ++i) {
    cache.keep(1, "question " + std::to_string(i), answer);
    EXPECT_TRUE(cache.find(1, "question 0"))
        << "used after every insertion, so never the oldest: " << i;
    EXPECT_LE(cache.bytes(), capacity);
  }
  EXPECT_GT(cache.bytes(), capacity / 2);
  EXPECT_TRUE(cache.find(1, "question 1999"));
  EXPECT_FALSE(cache.find(1, "question 1")) << "long unused, so evicted";
  EXPECT_FALSE(cache.find(2, "question 1999")) << "an answer of an earlier generation";
}

// Answers every query with three matches made of its own text, and keeps nothing: all the heap
// that answering leaves behind is the cache's.
class echoing_index final : public question_index {
 public:
  lookup_result lookup(std::string_view query, std::size_t) const override {
    lookup_result result{std::string(query), {}, {}};
    for (int i = 0; i < 3; ++i) {
      result.matches.push_back(
          {std::string(query) + "是哪一年？", std::string(query).substr(0, 6 * (i + 1)),
           "A. " + std::string(query) + " B. 其他", "单选题", 0.9 - 0.2 * i, i == 0});
    }
    return result;
  }
  std::size_t size() const override { return 3; }
};

// Eight random CJK characters: distinct questions that the cache keeps apart.
std::string random_question(std::mt19937& random) {
  std::uniform_int_distribution<int> code_point(0x4E00, 0x9FA5);
  std::string text;
  for (int i = 0; i < 8; ++i) {
    const int c = code_point(random);
    text += static_cast<char>(0xE0 | (c >> 12));
    text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (c & 0x3F));
  }
  return text;
}

// Whether malloc's own statistics describe the heap: not under the sanitizer's allocator.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool heap_has_statistics = false;
#else
constexpr bool heap_has_statistics = true;
#endif

TEST(answer_cache, counts_what_its_answers_really_take_from_the_heap) {
  if (!heap_has_statistics)
    GTEST_SKIP() << "the sanitizer's allocator keeps no statistics of its own heap";
  const echoing_index index;
  std::mt19937 random(20261212);
  constexpr std::size_t capacity = 4 << 20;
  // Small blocks and blocks mapped on their own.
  auto heap = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
  const std::size_t heap_before = heap();
  {
    answer_cache cache(capacity);
    // Well past the capacity, in both formats, so that evictions are counted too.
    // Each asked twice: an answer is kept from its second time on.
    for (int i = 0; i < 6000; ++i) {
      const std::string target =
          "/tmbx/qutimu.php?w=" + percent_encode_all(random_question(random));
      for (int twice = 0; twice < 2; ++twice) {
        answer_query(target, i % 2 ? answer_format::json : answer_format::html, index, &cache);
      }
    }
    const double held = static_cast<double>(heap() - heap_before);
    EXPECT_GT(cache.bytes(), capacity * 9 / 10);
    EXPECT_NEAR(held, static_cast<double>(cache.bytes()), 0.1 * static_cast<double>(cache.bytes()))
        << "counted " << cache.bytes() << " bytes, the heap grew by " << held;
  }
}

TEST(answer_cache, keeps_nothing_of_questions_asked_once) {
  const echoing_index index;
  answer_cache cache(1 << 20);
  const std::size_t empty = cache.bytes();
  std::mt19937 random(7);
  for (int i = 0; i < 100; ++i) {
    answer_query("/tmbx/qutimu.php?w=" + percent_encode_all(random_question(random)),
                 answer_format::html, index, &cache);
  }
  EXPECT_EQ(cache.bytes(), empty);
  answer_query(plain, answer_format::html, index, &cache);
  answer_query(plain, answer_format::html, index, &cache);
  EXPECT_GT(cache.bytes(), empty);
}

}  // namespace
}  // namespace chati::service::testing
