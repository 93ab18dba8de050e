#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/http_answer.h"
#include "question/question_index.h"

namespace chati::service {

class answer_cache;
class http_error;
class miss_recorder;
class service_metrics;

// How many matches a query asks the index for: the best and its runners-up.
inline constexpr std::size_t matches_asked = 4;

// Who is told what each query came to; either may be null.
struct query_observers {
  service_metrics* metrics = nullptr;
  miss_recorder* misses = nullptr;  // counts the questions without a confident match
};

// Answers `GET /tmbx/qutimu.php` for the raw request target (path and query as received), from
// the cache when it holds the answer. Throws http_error (400) when the target has no question or
// its bytes are neither UTF-8 nor GB18030.
http_answer answer_query(std::string_view target, answer_format format, const question_index& index,
                         answer_cache* cache = nullptr, const query_observers& observers = {});

// A refused request, as a page or as JSON: the one place errors become answers.
http_answer answer_error(const http_error& error, answer_format format);

}  // namespace chati::service
