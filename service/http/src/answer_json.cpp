#include "answer_json.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "bank/text.h"

namespace chati::service {
namespace {

using json = nlohmann::ordered_json;

// Texts are made valid UTF-8 before they go in, so dumping never meets a byte it cannot write.
std::string dump(const json& value) { return value.dump(); }

json text(std::string_view bytes) { return to_valid_utf8(bytes); }

// Four decimals are plenty to rank by and keep the numbers short.
double rounded_score(double score) {
  if (!std::isfinite(score)) return 0;
  return std::round(std::clamp(score, 0.0, 1.0) * 10000) / 10000;
}

}  // namespace

answer_around_echo answer_json_around_query(const lookup_result& result) {
  json matches = json::array();
  for (const match& m : result.matches) {
    if (!m.confident) continue;
    matches.push_back(json{{"question", text(m.question)},
                           {"answer", text(m.answer)},
                           {"options", text(m.options)},
                           {"type", text(m.type)},
                           {"score", rounded_score(m.score)}});
  }
  return {"{\"query\":", ",\"matches\":" + dump(matches) + "}"};
}

std::string json_text(std::string_view bytes) { return dump(text(bytes)); }

std::string answer_json(std::string_view query, const lookup_result& result) {
  const answer_around_echo parts = answer_json_around_query(result);
  return parts.before + json_text(query) + parts.after;
}

std::string error_json(int status, std::string_view message) {
  return dump(json{{"error", json{{"status", status}, {"message", text(message)}}}});
}

std::string health_json(std::size_t questions) {
  return dump(json{{"status", "ok"}, {"questions", questions}});
}

}  // namespace chati::service
