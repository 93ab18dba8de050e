// One script for matching, two ways: OpenCC's phrase conversion of every query (t2s) before
// normalising, against the one-character table that normalising folds with. Times both on the
// poetry questions in traditional characters, and counts the questions whose traditional form
// still normalises unlike their simplified one, either way.
//
//   script_folding [--poems DIR] [--rounds N]

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <SimpleConverter.hpp>

#include "import/poetry.h"
#include "question/normalize.h"
#include "script_converter.h"
#include "text/utf8.h"

using namespace chati::service;

int main(int argc, char** argv) {
  std::string poems_text = default_poems_dir.string();
  int rounds = 3;
  CLI::App app("Speed of OpenCC's phrase conversion against the character table, per query.",
               "script_folding");
  app.add_option("--poems", poems_text, "the fortunes-zh poems (default: " + poems_text + ")")
      ->type_name("DIR");
  app.add_option("--rounds", rounds, "passes over the questions (default: 3)")->type_name("N");
  CLI11_PARSE(app, argc, argv);

  const script_converter traditional(true);
  std::vector<std::string> questions, simplified;
  for (const char* name : {"tang300", "song100"}) {
    for (const auto& poem : poetry_questions_by_poem(std::filesystem::path(poems_text) / name)) {
      for (const auto& q : poem) {
        simplified.push_back(q.question);
        questions.push_back(traditional.to_bank(q.question));
      }
    }
  }
  if (questions.empty()) {
    std::fprintf(stderr, "no poems in %s (install fortunes-zh)\n", poems_text.c_str());
    return 1;
  }
  const opencc::SimpleConverter phrases("t2s.json");
  normalize_question("預熱");  // the table is made on first use, not timed

  auto cpu_now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  std::size_t table_apart = 0, phrase_apart = 0, sink = 0;
  double table_seconds = 0, phrase_seconds = 0;
  for (int round = 0; round < rounds; ++round) {
    double t0 = cpu_now();
    for (const std::string& q : questions) sink += normalize_question(q).size();
    table_seconds += cpu_now() - t0;
    t0 = cpu_now();
    for (const std::string& q : questions) sink += normalize_question(phrases.Convert(q)).size();
    phrase_seconds += cpu_now() - t0;
  }
  for (std::size_t i = 0; i < questions.size(); ++i) {
    const std::u32string wanted = normalize_question(simplified[i]);
    table_apart += normalize_question(questions[i]) != wanted;
    phrase_apart += normalize_question(phrases.Convert(questions[i])) != wanted;
  }
  const double n = static_cast<double>(questions.size()) * rounds;
  std::printf("%zu questions in traditional characters, %d rounds (checksum %zu)\n",
              questions.size(), rounds, sink);
  std::printf("normalise with the character table:            %6.2f us CPU a query\n",
              1e6 * table_seconds / n);
  std::printf("OpenCC phrase conversion, then normalise:      %6.2f us CPU a query\n",
              1e6 * phrase_seconds / n);
  const double all = static_cast<double>(questions.size());
  std::printf(
      "traditional unlike simplified after the table:  %zu (%.2f%%); after phrase conversion: %zu "
      "(%.2f%%)\n",
      table_apart, 100.0 * static_cast<double>(table_apart) / all, phrase_apart,
      100.0 * static_cast<double>(phrase_apart) / all);
  return 0;
}
