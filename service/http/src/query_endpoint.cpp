/*
 * Answers a question query by checking the request target, decoding the question, looking it up in
 * the index and rendering HTML or JSON in two parts with a slot between them where the question is
 * echoed. An optional cache holds rendered answers under the index generation and a key built from
 * format and question, and keeps only keys it reports as asked before. Each looked-up answer,
 * cached or not, is counted by the metrics, and one with no confident match is passed to the miss
 * recorder. Refused requests become pages or JSON in answer_error.
 */
#include "query_endpoint.h"

#include <chrono>
#include <memory>
#include <utility>

#include "answer_cache.h"
#include "answer_json.h"
#include "http/http_error.h"
#include "http/query_string.h"
#include "misses/miss_recorder.h"
#include "pages.h"
#include "service_metrics.h"
#include "text/gb18030.h"

namespace chati::service {
namespace {

constexpr const char* html_type = "text/html; charset=utf-8";
constexpr const char* json_type = "application/json; charset=utf-8";

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// JSON answers and HTML answers to a non-empty question echo the query between their parts, while
// the empty-question page echoes nothing. The outcome is set only for a confident best match:
// letter_given when that match carries a choice, answered otherwise. An unconfident best match
// leaves its question and score as the nearest, for the miss recorder.
cached_answer render(const lookup_result& result, answer_format format) {
  cached_answer out;
  if (format == answer_format::json) {
    out = {json_type, answer_json_around_query(result), result.understood, true};
  } else if (result.understood.empty()) {
    out = {html_type, {empty_question_page(), {}}, {}, false};
  } else {
    out = {html_type, answer_page_around_echo(result), result.understood, true};
  }
  if (!result.matches.empty() && result.matches.front().confident) {
    out.outcome = result.matches.front().choice.empty() ? lookup_outcome::answered
                                                        : lookup_outcome::letter_given;
  } else if (!result.matches.empty()) {
    out.nearest = result.matches.front().question;
    out.nearest_score = result.matches.front().score;
  }
  return out;
}

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Counts what a query came to; `key` is its normalised form when already known.
void observe(const cached_answer& answer, std::string_view question, std::string key,
             const query_observers& observers) {
  if (observers.metrics) observers.metrics->count_lookup(answer.outcome);
  // Only misses are recorded: any other outcome, or no recorder, stops here.
  if (!observers.misses || answer.outcome != lookup_outcome::nothing_found) return;
  // Callers on the cached path pass the cache key less its first character, which spares
  // normalising the question again.
  if (key.empty()) key = query_key(question);
  observers.misses->record(key, question, answer.nearest, answer.nearest_score, unix_seconds_now());
}

// A rendered answer to keep in the cache, without the spare room its texts grew with.
std::shared_ptr<const cached_answer> to_keep(cached_answer answer) {
  answer.parts.before.shrink_to_fit();
  answer.parts.after.shrink_to_fit();
  answer.understood.shrink_to_fit();
  answer.nearest.shrink_to_fit();
  return std::make_shared<const cached_answer>(std::move(answer));
}

// A page asks for its document mode in its response's header too (pages.h).
void ask_for_document_mode(http_answer& page) {
  page.headers.emplace_back(document_mode_header, document_mode);
}

http_answer with_question(const cached_answer& answer, std::string_view question,
                          answer_format format) {
  // The same target can be answered as HTML or as JSON, so caches are told the body varies with
  // Accept.
  http_answer out{200, std::string(answer.content_type), {}, {{"Vary", "Accept"}}, {}};
  if (format == answer_format::html) ask_for_document_mode(out);
  if (!answer.echoes_query) {
    out.body = answer.parts.before + answer.parts.after;
    return out;
  }
  // The echo is rendered per request because the cached parts are shared by every asker of the
  // same normalised question.
  const std::string echo =
      format == answer_format::json ? json_text(question) : asked_line(question, answer.understood);
  out.body.reserve(answer.parts.before.size() + echo.size() + answer.parts.after.size());
  out.body += answer.parts.before;
  out.body += echo;
  out.body += answer.parts.after;
  return out;
}

}  // namespace

http_answer answer_error(const http_error& error, answer_format format) {
  http_answer out;
  out.status = error.status();
  if (format == answer_format::json) {
    out.content_type = json_type;
    out.body = error_json(error.status(), error.what());
  } else {
    out.content_type = html_type;
    out.body = error_page(error.status(), error.what());
    ask_for_document_mode(out);
  }
  if (!error.allow().empty()) out.headers.emplace_back("Allow", error.allow());
  if (!error.retry_after().empty()) out.headers.emplace_back("Retry-After", error.retry_after());
  return out;
}

http_answer answer_query(std::string_view target, answer_format format, const question_index& index,
                         answer_cache* cache, const query_observers& observers) {
  // A load balancer sends the query to another server (nginx: proxy_next_upstream http_503).
  if (!index.ready()) throw http_error(503, "服务还没有读入题库，请稍后再试");
  const auto bytes = question_bytes_of_target(target);
  if (!bytes) throw http_error(400, "缺少参数 w：查询的格式是 /tmbx/qutimu.php?w=题目");
  const auto question = decode_utf8_or_gb18030(*bytes);
  if (!question) throw http_error(400, "无法识别题目的编码：它既不是 UTF-8，也不是 GB18030（GBK）");
  // A blank question is rendered from an empty result: it is never looked up, counted, recorded or
  // cached.
  if (is_blank(*question)) return with_question(render({}, format), *question, format);

  // An answer not kept is rendered for this asker only.
  auto answer_unkept = [&](std::string key) {
    const cached_answer rendered = render(index.lookup(*question, matches_asked), format);
    observe(rendered, *question, std::move(key), observers);
    return with_question(rendered, *question, format);
  };
  // An empty key makes observe derive the normalised question itself.
  if (cache == nullptr || !cache->enabled()) return answer_unkept({});
  // Read the generation before the lookup: should the bank change meanwhile, the answer is kept
  // under the older generation and never served.
  const std::uint64_t generation = index.generation();
  std::string key = answer_cache_key(format, *question);
  const auto kept = cache->find(generation, key);
  if (observers.metrics) observers.metrics->count_cache(kept != nullptr);
  if (kept) {
    observe(*kept, *question, key.substr(1), observers);
    return with_question(*kept, *question, format);
  }
  // A key on its first ask is answered without being kept, so one-off questions do not fill the
  // cache.
  if (!cache->asked_before(key)) return answer_unkept(key.substr(1));
  auto rendered = to_keep(render(index.lookup(*question, matches_asked), format));
  observe(*rendered, *question, key.substr(1), observers);
  // The key is moved only here, after its substrings have been taken above.
  cache->keep(generation, std::move(key), rendered);
  return with_question(*rendered, *question, format);
}

}  // namespace chati::service
