#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace chati::service {

// One question of the bank as a lookup found it. Texts are UTF-8 as stored in the bank.
struct match {
  std::string question;
  std::string answer;
  std::string options;  // empty when the question has none
  std::string type;     // empty when unknown
  double score = 0;     // character-level similarity to the query, in [0, 1]
  bool confident = false;  // score is above the acceptance threshold
  // Letters of the options pasted with the query that hold this question's answer, in pasted
  // order ("B", "ACD"); empty when the query has no options or none of them holds the answer.
  std::string choice = {};
  std::int64_t id = 0;  // the question's id in the bank
};

// An option of a choice question as pasted with the query: its letter and its text as pasted.
struct pasted_option {
  char letter = 'A';
  std::string text;
};

struct lookup_result {
  std::string understood;      // the query after normalising: what was searched for
  std::vector<match> matches;  // best first, at most the limit asked for
  std::vector<pasted_option> options;  // set apart from the query's stem; empty when none
};

// Where an index stands with the bank it answers from, for /healthz.
struct bank_status {
  std::string state = "live";  // or "stale since <UTC time, ISO 8601>" while the bank cannot be read
  std::int64_t position = 0;   // the last change of the bank's change log that answers include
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

// The query as the index compares it (normalised, as UTF-8): queries with the same key get the
// same lookup result from the same generation of an index, which makes it the key to cache
// answers by.
std::string cache_key_of(std::string_view utf8_query);

// Reads the bank file and builds the index over it. Throws std::runtime_error with a message fit
// for the user when the file is missing, unreadable or not a question bank.
std::unique_ptr<question_index> open_question_index(const std::filesystem::path& bank);

// Where `serve` and `import` look when no --bank is given.
std::filesystem::path default_bank_path();

// Creates the sample bank at `bank` if no file is there yet (the built-in questions, plus poetry
// questions made from the poems of the fortunes-zh package when it is installed, as setup does).
// Throws std::runtime_error on failure.
void ensure_sample_bank(const std::filesystem::path& bank);

// Runs `chati-server import ARGS...` (argv[0] is "import"); returns the process exit status.
int import_command(int argc, char** argv);

// Runs `chati-server remove ARGS...` (argv[0] is "remove"); returns the process exit status.
int remove_command(int argc, char** argv);

}  // namespace chati::service
