// Start-up of a server from a PostgreSQL bank against the same bank in a SQLite file: the time to
// read the bank whole, and to build the live index over it (what `serve` does before listening).
// Optionally copies the SQLite bank into PostgreSQL first, and reports that import's rate.
//
//   bank_startup --sqlite BANK.sqlite --postgresql URL [--copy] [--runs 3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "live/live_index.h"
#include "store/bank_store.h"

namespace {

using namespace chati::service;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void copy_bank(const std::string& from, const std::string& to) {
  const auto start = clock_type::now();
  auto edit = begin_bank_edit(to);
  std::size_t rows = 0;
  open_bank_reader(from)->read_all(
      [&](std::int64_t, const question_view& q, std::string_view norm) {
        edit->add({std::string(q.question), std::string(q.answer), std::string(q.options),
                   std::string(q.type)},
                  norm);
        if (++rows % 100000 == 0) std::fprintf(stderr, "  %zu copied\n", rows);
      });
  edit->commit();
  const double s = seconds_since(start);
  std::printf(
      "copied %zu questions into PostgreSQL in %.1f s (%.0f questions/s, one transaction)\n", rows,
      s, static_cast<double>(rows) / s);
}

struct timings {
  std::vector<double> read, index;
  std::size_t questions = 0;
};

void measure(const std::string& bank, timings& t) {
  auto start = clock_type::now();
  std::size_t rows = 0;
  open_bank_reader(bank)->read_all(
      [&](std::int64_t, const question_view&, std::string_view) { ++rows; });
  t.read.push_back(seconds_since(start));
  start = clock_type::now();
  live_index index(bank);
  t.index.push_back(seconds_since(start));
  t.questions = index.size();
}

}  // namespace

int main(int argc, char** argv) {
  std::string sqlite, postgresql;
  bool copy = false;
  int runs = 3;
  CLI::App app(
      "Start-up of a server from a PostgreSQL bank against the same bank in a SQLite file.",
      "bank_startup");
  app.add_option("--sqlite", sqlite, "the SQLite bank")->required()->type_name("BANK");
  app.add_option("--postgresql", postgresql, "the PostgreSQL bank")->required()->type_name("URL");
  app.add_flag("--copy", copy, "copy the SQLite bank into PostgreSQL first");
  app.add_option("--runs", runs, "runs of each (default: 3)")->type_name("N");
  CLI11_PARSE(app, argc, argv);
  try {
    if (copy) copy_bank(sqlite, postgresql);
    timings from_sqlite, from_postgresql;
    // Alternated, so that both see the same state of the machine.
    for (int run = 0; run < runs; ++run) {
      measure(sqlite, from_sqlite);
      measure(postgresql, from_postgresql);
      std::fprintf(stderr, "  run %d: SQLite %.2f + %.2f s, PostgreSQL %.2f + %.2f s\n", run + 1,
                   from_sqlite.read.back(), from_sqlite.index.back(), from_postgresql.read.back(),
                   from_postgresql.index.back());
    }
    std::printf("median of %d runs     read whole   start-up (read + index)   questions\n", runs);
    std::printf("SQLite file           %8.2f s   %8.2f s                %zu\n",
                median(from_sqlite.read), median(from_sqlite.index), from_sqlite.questions);
    std::printf("PostgreSQL            %8.2f s   %8.2f s                %zu\n",
                median(from_postgresql.read), median(from_postgresql.index),
                from_postgresql.questions);
    std::printf("PostgreSQL / SQLite   %8.2fx   %8.2fx\n",
                median(from_postgresql.read) / median(from_sqlite.read),
                median(from_postgresql.index) / median(from_sqlite.index));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bank_startup: %s\n", e.what());
    return 1;
  }
  return 0;
}
