// Repeated questions are answered from the cache of rendered answers: each in its own words, never
// from an earlier state of the bank, and within the memory it is given.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "answer_cache.h"
#include "raw_http.h"
#include "running_server.h"

namespace chati::service::testing {
namespace {

// "中国的首都" and "【单选题】中国的首都？" read the same once type labels and punctuation are set
// aside.
const std::string plain = "/tmbx/qutimu.php?w=%E4%B8%AD%E5%9B%BD%E7%9A%84%E9%A6%96%E9%83%BD";
const std::string labelled =
    "/tmbx/qutimu.php?w=%E3%80%90%E5%8D%95%E9%80%89%E9%A2%98%E3%80%91%E4%B8%AD%E5%9B%BD%E7%9A%84%E9%A6%96%E9%83%BD%EF%BC%9F";

raw_response get(int port, const std::string& target, std::string_view headers = {}) {
  auto response = request_once(port, get_request(target, headers));
  if (!response) ADD_FAILURE() << "no response to " << target;
  return response.value_or(raw_response{});
}

TEST(answer_cache, answers_the_same_question_in_other_words_without_a_lookup) {
  running_server server;
  const raw_response first = get(server.port(), plain);
  const raw_response again = get(server.port(), labelled);
  EXPECT_EQ(server.index().queries().size(), 1u);
  EXPECT_NE(first.body.find("你的问题：中国的首都</p>"), std::string::npos);
  EXPECT_NE(again.body.find("你的问题：【单选题】中国的首都？"), std::string::npos) << "each asker sees their own words";
  EXPECT_NE(again.body.find("答案：北京"), std::string::npos);

  get(server.port(), plain, "Accept: application/json\r\n");
  EXPECT_EQ(server.index().queries().size(), 2u) << "JSON is kept apart from HTML";
  const auto json = nlohmann::json::parse(get(server.port(), labelled, "Accept: application/json\r\n").body);
  EXPECT_EQ(server.index().queries().size(), 2u);
  EXPECT_EQ(json["query"], "【单选题】中国的首都？");
  ASSERT_EQ(json["matches"].size(), 1u);
  EXPECT_EQ(json["matches"][0]["answer"], "北京");
}

TEST(answer_cache, is_emptied_when_the_bank_changes) {
  running_server server;
  get(server.port(), plain);
  get(server.port(), plain);
  ASSERT_EQ(server.index().queries().size(), 1u);
  server.index().change_generation();
  get(server.port(), plain);
  get(server.port(), plain);
  EXPECT_EQ(server.index().queries().size(), 2u);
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
  const auto answer = std::make_shared<const cached_answer>(
      cached_answer{"text/html", {std::string(700, 'b'), std::string(300, 'a')}, "understood", true});
  for (int i = 0; i < 2000; ++i) {
    cache.keep(1, "question " + std::to_string(i), answer);
    EXPECT_TRUE(cache.find(1, "question 0")) << "used after every insertion, so never the oldest: " << i;
    EXPECT_LE(cache.bytes(), capacity);
  }
  EXPECT_GT(cache.bytes(), capacity / 2);
  EXPECT_TRUE(cache.find(1, "question 1999"));
  EXPECT_FALSE(cache.find(1, "question 1")) << "long unused, so evicted";
  EXPECT_FALSE(cache.find(2, "question 1999")) << "an answer of an earlier generation";
}

}  // namespace
}  // namespace chati::service::testing
