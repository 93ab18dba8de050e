#include "answer_json.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace chati::service {
namespace {

using json = nlohmann::ordered_json;

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Four decimals are plenty to rank by and keep the numbers short.
double rounded_score(double score) {
  if (!std::isfinite(score)) return 0;
  return std::round(std::clamp(score, 0.0, 1.0) * 10000) / 10000;
}

}  // namespace

std::string answer_json(std::string_view query, const lookup_result& result) {
  json matches = json::array();
  for (const match& m : result.matches) {
    if (!m.confident) continue;
    matches.push_back(json{{"question", m.question},
                           {"answer", m.answer},
                           {"options", m.options},
                           {"type", m.type},
                           {"score", rounded_score(m.score)},
                           {"choice", m.choice}});
  }
  json answer{{"query", std::string(query)}, {"matches", std::move(matches)}};
  // With nothing confident, how close the nearest question came tells a program whether the
  // question was merely phrased differently or is not in the bank.
  if (answer["matches"].empty()) {
    answer["nearest"] = result.matches.empty() ? 0.0 : rounded_score(result.matches.front().score);
  }
  return dump(answer);
}

std::string error_json(int status, std::string_view message) {
  return dump(json{{"error", json{{"status", status}, {"message", std::string(message)}}}});
}

std::string health_json(const question_index& index) {
  const bank_status bank = index.status();
  return dump(json{{"status", "ok"}, {"questions", index.size()}, {"bank", bank.state}, {"position", bank.position}});
}

}  // namespace chati::service
