#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "answer_around_echo.h"
#include "question/question_index.h"

namespace chati::service {

// {"query": ..., "matches": [{"question", "answer", "options", "type", "score", "choice"}, ...]}:
// only the confident matches, best first; "choice" holds the letters of the pasted options that
// hold the answer ("" when none). Without a confident match, "nearest" is the best score. Any bytes
// are escaped into valid JSON (invalid UTF-8 becomes U+FFFD).
std::string answer_json(std::string_view query, const lookup_result& result);

// The same around the echoed query: {"query": <gap>, "matches": [...]}.
answer_around_echo answer_json_around_query(const lookup_result& result);

// Any bytes as a JSON string (invalid UTF-8 becomes U+FFFD).
std::string json_text(std::string_view bytes);

// {"error": {"status": ..., "message": ...}} for a client that asked for JSON.
std::string error_json(int status, std::string_view message);

// {"status": S, "questions": N, "bank": "live" or "stale since TIME", "position": P}: the answer
// of the health check, always 200 while the server runs. S is "ok" when following the bank,
// "stale" while answering from memory because the bank cannot be read, "loading" while the bank
// has not been read yet (then "bank" says why).
std::string health_json(const question_index& index);

// Whether the server answers queries: {"ready": true}, or false (with "bank" as in health_json)
// until it has read its bank. For load balancers: /readyz answers 503 while not ready.
std::string readiness_json(const question_index& index);

}  // namespace chati::service
