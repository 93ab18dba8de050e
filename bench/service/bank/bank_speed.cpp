// Speed and memory with a large generated bank: import rate, start-up time and memory of the
// index, lookup latency (asking for 5 and for 16 matches), memory after a load from several
// threads; with --fts5, the same candidate search with SQLite's FTS5 trigram index for comparison.
//
//   bank_speed [--questions N] [--verses N] [--questions-csv FILE] [--dir DIR] [--lookups N]
//              [--threads N] [--load-seconds S] [--index-file FILE] [--fts5] [--reuse]
//              [--misses FILE]
//
// --reuse skips generating and importing when DIR already holds a bank of N questions.
// --verses makes the generated questions of that many verses only, so that each recurs in
// thousands of questions, as the same texts do in real banks.
// --questions-csv imports a CSV file of questions (columns question, answer) instead of generated
// ones, a bank of real text; queries are made from its first N questions. --threads
// and --load-seconds set the load after the timed lookups (0 threads: none), after which RSS is
// compared with RSS when the index was ready. Top-1 is also given without the ambiguous queries
// (see answer_judge.h); --misses writes each missed query, its question, what came first and why.

#include <malloc.h>
#include <time.h>

#include <atomic>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "answer_judge.h"
#include "import/edit_files.h"
#include "import/import_parsers.h"
#include "import/poetry.h"
#include "live/live_index.h"
#include "noisy_query.h"
#include "question/normalize.h"
#include "sqlite/connection.h"
#include "sqlite/schema.h"
#include "text/utf8.h"

using namespace chati::service;
using clock_type = std::chrono::steady_clock;

namespace {

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// VmRSS or VmHWM of this process, in MiB.
double memory_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stod(line.substr(std::strlen(field) + 1)) / 1024.0;
  }
  return 0;
}

std::size_t bank_size(const std::filesystem::path& bank) {
  return static_cast<std::size_t>(
      sqlite_number(open_bank_file_for_reading(bank).get(), "SELECT count(*) FROM question"));
}

// CPU time of this thread: steadier than wall time on a machine shared with other work.
double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

std::string csv_field(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Questions in the shape of exam questions, made of verses put together at random.
std::vector<std::pair<std::string, std::string>> generate(std::size_t n,
                                                          const std::vector<std::string>& verses,
                                                          std::mt19937& rng) {
  static const char* const templates[] = {
      "“%s，%s”的下一句是？",
      "“%s”的意思是什么？%s",
      "下列关于“%s”的说法，正确的是%s？",
      "%s，%s出自哪里？",
      "“%s”中体现了%s的什么思想？",
      "请解释“%s”与“%s”的关系。",
      "%s的作者在%s中表达了什么感情？",
      "“%s”一句运用了什么修辞手法？%s",
  };
  std::set<std::string> seen;
  std::vector<std::pair<std::string, std::string>> out;
  char buf[512];
  while (out.size() < n) {
    const char* t = templates[rng() % std::size(templates)];
    const std::string& a = verses[rng() % verses.size()];
    const std::string& b = verses[rng() % verses.size()];
    std::snprintf(buf, sizeof buf, t, a.c_str(), b.c_str());
    if (!seen.insert(buf).second) continue;
    out.emplace_back(buf, verses[rng() % verses.size()]);
  }
  return out;
}

// The first `n` rows of a CSV file with a header line and the columns question, answer.
std::vector<std::pair<std::string, std::string>> questions_of_csv(const std::filesystem::path& file,
                                                                  std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  csv_reader reader(data);
  csv_record record;
  std::vector<std::pair<std::string, std::string>> out;
  reader.next(record);  // the header
  while (out.size() < n && reader.next(record)) {
    if (record.error.empty() && record.fields.size() >= 2)
      out.emplace_back(record.fields[0], record.fields[1]);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 1000000, lookups = 2000;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "chati-bank-speed";
  bool fts5 = false;
  bool reuse = false;
  std::size_t threads = 4;
  double load_seconds = 10;
  std::string dir_text = dir.string();
  std::string questions_csv;
  std::size_t verse_count = 0;
  std::string index_file;
  std::string misses_file;
  CLI::App app(
      "Speed and memory of the question bank with a large generated bank: import rate, start-up "
      "time and memory of the index, lookup times.",
      "bank_speed");
  app.add_option("--questions", count, "questions to generate (default: 1000000)")->type_name("N");
  app.add_option("--dir", dir_text,
                 "where the CSV and the bank are written (default: " + dir_text + ")")
      ->type_name("DIR");
  app.add_option("--verses", verse_count,
                 "make the generated questions of this many verses only (default: all)")
      ->type_name("N");
  app.add_option("--index-file", index_file,
                 "keep the index in this file between runs, as the server's snapshot")
      ->type_name("FILE");
  app.add_option("--questions-csv", questions_csv, "import this CSV instead of generated questions")
      ->type_name("FILE");
  app.add_option("--lookups", lookups, "noisy queries to time (default: 2000)")->type_name("N");
  app.add_option("--misses", misses_file,
                 "write the missed queries and why they missed to this file")
      ->type_name("FILE");
  app.add_flag("--fts5", fts5, "also time SQLite's FTS5 trigram search, for comparison");
  app.add_flag("--reuse", reuse, "keep a bank of the same size already in DIR");
  app.add_option("--threads", threads, "threads of the load run (default: 4)")->type_name("N");
  app.add_option("--load-seconds", load_seconds, "how long the load run lasts (default: 10)")
      ->type_name("S");
  CLI11_PARSE(app, argc, argv);
  dir = dir_text;

  std::vector<std::string> verses;
  for (const auto& q : poetry_questions_in(default_poems_dir)) {
    if (q.question.find("的下一句是") != std::string::npos) verses.push_back(q.answer);
  }
  if (verses.empty()) {
    std::fprintf(stderr, "no poems in %s (install fortunes-zh)\n", default_poems_dir.c_str());
    return 1;
  }
  std::mt19937 rng(11);
  if (verse_count > 0 && verse_count < verses.size()) {
    std::shuffle(verses.begin(), verses.end(), rng);
    verses.resize(verse_count);
  }
  std::printf("verses: %zu\n", verses.size());
  const bool generated = questions_csv.empty();
  auto questions =
      generated ? generate(count, verses, rng) : questions_of_csv(questions_csv, count);
  count = questions.size();

  std::filesystem::create_directories(dir);
  const auto csv = generated ? dir / "questions.csv" : std::filesystem::path(questions_csv);
  const auto bank = dir / "bank.sqlite";
  reuse = reuse && std::filesystem::exists(bank) && bank_size(bank) == count;
  if (!reuse) std::filesystem::remove(bank);
  if (!reuse && generated) {
    std::ofstream out(csv, std::ios::binary);
    out << "question,answer\n";
    for (const auto& [q, a] : questions) out << csv_field(q) << ',' << csv_field(a) << '\n';
  }
  std::printf("bank: %zu %s questions, CSV %.1f MiB\n", questions.size(),
              generated ? "generated" : "real-text",
              static_cast<double>(std::filesystem::file_size(csv)) / (1 << 20));

  if (!reuse) {
    const auto t0 = clock_type::now();
    const edit_totals imported =
        edit_files(bank.string(), {csv.string()}, edit_kind::import, "bank_speed");
    if (imported.failed || imported.skipped) return 1;
    const double s = seconds_since(t0);
    std::printf("import: %.1f s, %.0f questions/s, bank file %.1f MiB\n", s,
                static_cast<double>(count) / s,
                static_cast<double>(std::filesystem::file_size(bank)) / (1 << 20));
  }

  // The queries are made before the index is opened and the generated questions freed, so that
  // what the process holds from then on is the index and the lookups' working memory, as in
  // the service.
  std::u32string pool;
  for (std::size_t i = 0; i < 2000; ++i) pool += decode_utf8(verses[rng() % verses.size()]);
  noisy_query_maker maker(5, pool);
  struct timed_query {
    std::string text;
    std::u32string expected;  // the normalised question it was made from
    std::string kinds;        // the noise it was given
  };
  std::vector<timed_query> queries;
  for (std::size_t n = 0; n < lookups; ++n) {
    const auto& target = questions[rng() % questions.size()];
    auto made = maker.make(target.first);
    queries.push_back({std::move(made.text), normalize_question(target.first), made.kinds});
  }
  std::vector<std::pair<std::string, std::string>>().swap(questions);
  malloc_trim(0);

  const double rss_before = memory_mib("VmRSS:");
  const auto t0 = clock_type::now();
  live_index_settings settings;
  settings.index_file = index_file;
  const bool saving = !index_file.empty() && !std::filesystem::exists(index_file);
  const auto index = std::make_unique<live_index>(bank.string(), settings);
  const double startup = seconds_since(t0);
  if (saving) {
    // The index file is written by the thread that follows the bank.
    index->start_following();
    while (!std::filesystem::exists(index_file))
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    index->stop_following();
  }
  const double rss_ready = memory_mib("VmRSS:");
  std::printf("start-up (live_index): %.2f s; RSS %.0f MiB (index %.0f MiB), peak %.0f MiB\n",
              startup, rss_ready, rss_ready - rss_before, memory_mib("VmHWM:"));
  // Once untimed: an index mapped from its file is read from disk at its first lookups.
  if (!index_file.empty()) {
    for (const auto& q : queries) (void)index->lookup(q.text, 16);
  }

  std::vector<match> firsts;  // of each query, asking for 5
  for (const std::size_t limit : {std::size_t{5}, std::size_t{16}}) {
    std::vector<double> times, cpu_times;
    std::size_t correct = 0;
    for (const auto& q : queries) {
      const auto t = clock_type::now();
      const double cpu = thread_cpu_us();
      const auto r = index->lookup(q.text, limit);
      cpu_times.push_back(thread_cpu_us() - cpu);
      times.push_back(seconds_since(t) * 1e6);
      correct += !r.matches.empty() && r.matches[0].confident &&
                 normalize_question(r.matches[0].question) == q.expected;
      if (limit == 5) firsts.push_back(r.matches.empty() ? match{} : r.matches[0]);
    }
    std::printf(
        "lookup, limit %zu (%zu noisy queries): median %.0f us, p90 %.0f us, p99 %.0f us, max %.0f "
        "us; top-1 %.2f%%\n",
        limit, times.size(), percentile(times, 0.5), percentile(times, 0.9),
        percentile(times, 0.99), percentile(times, 1.0),
        100.0 * static_cast<double>(correct) / static_cast<double>(times.size()));
    // The mean too: a server's throughput follows it, not the median.
    std::printf(
        "lookup CPU time, limit %zu: median %.1f us, mean %.1f us, p90 %.1f us, p99 %.1f us\n",
        limit, percentile(cpu_times, 0.5),
        std::accumulate(cpu_times.begin(), cpu_times.end(), 0.0) /
            static_cast<double>(cpu_times.size()),
        percentile(cpu_times, 0.9), percentile(cpu_times, 0.99));
  }
  // Judged after the timed lookups, whose caches the judge's own lookups would disturb.
  {
    std::ofstream misses;
    if (!misses_file.empty()) {
      misses.open(misses_file);
      answer_judge::write_header(misses);
    }
    const answer_judge judge(*index);
    std::size_t right = 0, ambiguous = 0, right_of_clear = 0;
    std::map<std::string, std::size_t> missed;
    for (std::size_t n = 0; n < queries.size(); ++n) {
      const auto v =
          judge.judge(queries[n].text, queries[n].kinds, queries[n].expected, firsts[n], misses);
      right += v.right;
      ambiguous += v.ambiguous;
      right_of_clear += v.right && !v.ambiguous;
      if (!v.right) ++missed[v.miss];
    }
    std::printf(
        "top-1, limit 5: %.2f%% of %zu; %zu ambiguous (another question as near), top-1 of the "
        "other %zu: %.2f%%; misses:",
        100.0 * static_cast<double>(right) / static_cast<double>(queries.size()), queries.size(),
        ambiguous, queries.size() - ambiguous,
        100.0 * static_cast<double>(right_of_clear) /
            static_cast<double>(std::max<std::size_t>(1, queries.size() - ambiguous)));
    for (const auto& [why, n] : missed) std::printf(" %zu %s;", n, why.c_str());
    std::printf("\n");
  }

  // Many threads looking up at once for a while: the working memory each keeps must stay bounded.
  if (threads > 0 && !queries.empty()) {
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> done{0};
    std::vector<std::thread> pool_threads;
    for (std::size_t t = 0; t < threads; ++t) {
      pool_threads.emplace_back([&, t] {
        std::size_t n = 0;
        for (std::size_t i = t; !stop.load(std::memory_order_relaxed);
             i = (i + 1) % queries.size(), ++n) {
          index->lookup(queries[i].text, i % 2 ? 16 : 5);
        }
        done += n;
      });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(load_seconds));
    stop = true;
    for (auto& t : pool_threads) t.join();
    const double rss_after = memory_mib("VmRSS:");
    std::printf(
        "load: %zu threads for %.0f s, %.0f lookups/s; RSS %.0f MiB after (%.0f MiB at ready, "
        "x%.3f)\n",
        threads, load_seconds, static_cast<double>(done) / load_seconds, rss_after, rss_ready,
        rss_after / rss_ready);
  }

  // The same queries pasted as choice questions: four verses as options after the stem.
  std::vector<double> choice_cpu_times;
  for (const timed_query& q : queries) {
    std::string pasted = q.text + " ";
    for (char letter = 'A'; letter <= 'D'; ++letter)
      pasted += std::string(1, letter) + "." + verses[rng() % verses.size()] + " ";
    const double cpu = thread_cpu_us();
    (void)index->lookup(pasted, 5);
    choice_cpu_times.push_back(thread_cpu_us() - cpu);
  }
  std::printf(
      "lookup CPU time with four pasted options: median %.0f us, p90 %.0f us, p99 %.0f us\n",
      percentile(choice_cpu_times, 0.5), percentile(choice_cpu_times, 0.9),
      percentile(choice_cpu_times, 0.99));

  if (fts5) {
    auto db = open_bank_file_for_writing(bank);
    auto t = clock_type::now();
    sqlite_exec(db.get(),
                "DROP TABLE IF EXISTS norm_fts;"
                "CREATE VIRTUAL TABLE norm_fts USING fts5(norm, content='question', "
                "content_rowid='id', tokenize='trigram');"
                "INSERT INTO norm_fts(norm_fts) VALUES('rebuild');");
    std::printf("fts5 trigram: built in %.1f s, bank file now %.1f MiB\n", seconds_since(t),
                static_cast<double>(std::filesystem::file_size(bank)) / (1 << 20));
    sqlite_statement st(
        db.get(), "SELECT rowid FROM norm_fts WHERE norm_fts MATCH ?1 ORDER BY rank LIMIT 64");
    std::vector<double> fts_times;
    for (std::size_t n = 0; n < std::min<std::size_t>(queries.size(), 100); ++n) {
      const std::u32string q = normalize_question(queries[n].text);
      std::string match;
      for (std::size_t i = 0; i + 3 <= q.size(); ++i) {
        match += (match.empty() ? "\"" : " OR \"") + encode_utf8(q.substr(i, 3)) + "\"";
      }
      if (match.empty()) continue;
      t = clock_type::now();
      st.bind({match});
      while (st.step()) {
      }
      fts_times.push_back(seconds_since(t) * 1e6);
    }
    std::printf(
        "fts5 trigram candidates (OR of the query's trigrams, bm25, top 64): median %.0f us, p90 "
        "%.0f us\n",
        percentile(fts_times, 0.5), percentile(fts_times, 0.9));
    sqlite_exec(db.get(), "DROP TABLE norm_fts; VACUUM;");
  }
  return 0;
}
