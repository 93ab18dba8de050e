#include "answer_json.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "text/utf8.h"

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

json question_json(const match& m) {
  return json{{"question", text(m.question)},
              {"answer", text(m.answer)},
              {"options", text(m.options)},
              {"type", text(m.type)},
              {"score", rounded_score(m.score)}};
}

}  // namespace

answer_around_echo answer_json_around_query(const lookup_result& result) {
  json matches = json::array();
  for (const match& m : result.matches) {
    if (!m.confident) continue;
    json one = question_json(m);
    one["choice"] = text(m.choice);
    matches.push_back(std::move(one));
  }
  std::string after = ",\"matches\":" + dump(matches);
  // Questions that share the stem of a query without options, and answer differently: the options
  // would tell them apart.
  if (result.shared_stem) {
    json shared = json::array();
    for (const match& m : result.matches) {
      if (m.score != result.matches.front().score) break;
      shared.push_back(question_json(m));
    }
    after += ",\"shared_stem\":" + dump(shared);
  }
  // Questions worded like the query that hold other numbers: never its answer, listed apart.
  json other_numbers = json::array();
  for (const match& m : result.matches) {
    if (m.other_numbers) other_numbers.push_back(question_json(m));
  }
  if (!other_numbers.empty()) after += ",\"other_numbers\":" + dump(other_numbers);
  // With nothing confident, how close the nearest question came tells a program whether the
  // question was merely phrased differently or is not in the bank.
  if (matches.empty()) {
    after += ",\"nearest\":" +
             dump(json(result.matches.empty() ? 0.0 : rounded_score(result.matches.front().score)));
  }
  return {"{\"query\":", after + "}"};
}

std::string json_text(std::string_view bytes) { return dump(text(bytes)); }

std::string answer_json(std::string_view query, const lookup_result& result) {
  const answer_around_echo parts = answer_json_around_query(result);
  return parts.before + json_text(query) + parts.after;
}

std::string error_json(int status, std::string_view message) {
  return dump(json{{"error", json{{"status", status}, {"message", text(message)}}}});
}

std::string health_json(const question_index& index) {
  const bank_status bank = index.status();
  const char* status = !index.ready()                    ? "loading"
                       : bank.state.starts_with("stale") ? "stale"
                                                         : "ok";
  return dump(json{{"status", status},
                   {"questions", index.size()},
                   {"bank", bank.state},
                   {"position", bank.position},
                   {"index", bank.index}});
}

std::string readiness_json(const question_index& index) {
  if (index.ready()) return dump(json{{"ready", true}});
  return dump(json{{"ready", false}, {"bank", index.status().state}});
}

}  // namespace chati::service
