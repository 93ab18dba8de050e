#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace chati::service {

// One question of the bank as a lookup found it. Texts are UTF-8 as stored in the bank.
struct match {
  std::string question;
  std::string answer;
  std::string options;     // empty when the question has none
  std::string type;        // empty when unknown
  double score = 0;        // character-level similarity to the query, in [0, 1]
  bool confident = false;  // score is above the acceptance threshold
  // Letters of the options pasted with the query that hold this question's answer, in pasted
  // order ("B", "ACD"); empty when the query has no options or none of them holds the answer.
  std::string choice = {};
  std::int64_t id = 0;  // the question's id in the bank
  // Worded like the query but holding other numbers (a number or sign changed, one missing or
  // extra): never confident, however high its score; shown apart as a similar question.
  bool other_numbers = false;
};

// An option of a choice question as pasted with the query: its letter and its text as pasted.
struct pasted_option {
  char letter = 'A';
  std::string text;
};

struct lookup_result {
  std::string understood;              // the query after normalising: what was searched for
  std::vector<match> matches;          // best first, at most the limit asked for
  std::vector<pasted_option> options;  // set apart from the query's stem; empty when none
  // The query came without options and the first matches are questions that share its stem
  // equally well but not their answers ("下列说法正确的是"): none of them is confident, and
  // pasting the options would tell them apart.
  bool shared_stem = false;
};

// Where an index stands with the bank it answers from, for /healthz.
struct bank_status {
  std::string state =
      "live";                 // or "stale since <UTC time, ISO 8601>" while the bank cannot be read
  std::int64_t position = 0;  // the last change of the bank's change log that answers include
  // How the index was made at start-up: "snapshot" (its index file, mapped) or "read whole".
  std::string index = "read whole";
};

// The searchable bank. Lookups may run concurrently from any number of threads, also while a live
// index takes in changes of its bank.
class question_index {
 public:
  virtual ~question_index() = default;
  virtual lookup_result lookup(std::string_view utf8_query, std::size_t limit) const = 0;
  virtual std::size_t size() const = 0;
  // Changes whenever the questions behind the index change, so that answers kept from an earlier
  // state (a response cache) can be told apart from current ones.
  virtual std::uint64_t generation() const { return 0; }
  virtual bank_status status() const { return {}; }
  // False while the index has not read its bank yet (a server waiting for its database); it then
  // finds nothing.
  virtual bool ready() const { return true; }
};

// The query as an index compares it (normalised, as UTF-8): queries of the same form get the same
// lookup result from the same generation of an index.
std::string query_key(std::string_view utf8_query);

}  // namespace chati::service
