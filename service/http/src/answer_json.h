#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "answer_around_echo.h"
#include "bank/lookup.h"

namespace chati::service {

// {"query": ..., "matches": [{"question", "answer", "options", "type", "score"}, ...]}: only the
// confident matches, best first. Any bytes are escaped into valid JSON (invalid UTF-8 becomes
// U+FFFD).
std::string answer_json(std::string_view query, const lookup_result& result);

// The same around the echoed query: {"query": <gap>, "matches": [...]}.
answer_around_echo answer_json_around_query(const lookup_result& result);

// Any bytes as a JSON string (invalid UTF-8 becomes U+FFFD).
std::string json_text(std::string_view bytes);

// {"error": {"status": ..., "message": ...}} for a client that asked for JSON.
std::string error_json(int status, std::string_view message);

// {"status": "ok", "questions": N}: the answer of the health check.
std::string health_json(std::size_t questions);

}  // namespace chati::service
