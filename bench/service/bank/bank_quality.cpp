// Quality of matching: noisy queries made from the poetry questions must find their question
// (top-1, confident), and questions from poems left out of the bank must get no confident match.
//
//   bank_quality [--poems DIR] [--queries N] [--seed S] [--verbose]

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "bank/live_index.h"
#include "bank_file_of_rows.h"
#include "choice_items.h"
#include "import_parsers.h"
#include "ngram_index.h"
#include "noisy_query.h"
#include "normalize.h"
#include "poetry.h"
#include "sample_bank.h"
#include "text/utf8.h"

using namespace chati::service;

namespace {

// General questions that neither the sample bank nor the poems answer.
const char* const outside_questions[] = {
    "量子纠缠现象最早由哪位科学家提出？", "2022年世界杯足球赛的冠军是哪支球队？",
    "光刻机的核心部件是什么？", "TCP三次握手的第二步发送什么报文？",
    "会计恒等式是什么？", "增值税的一般纳税人税率是多少？",
    "马克思主义哲学的直接理论来源是什么？", "细胞膜的流动镶嵌模型由谁提出？",
    "Python中列表和元组的区别是什么？", "什么是边际效用递减规律？",
    "我国第一部民法典于哪一年施行？", "心肺复苏时胸外按压的频率是每分钟多少次？",
    "高铁的最高运营时速是多少？", "大学生创新创业训练计划的英文缩写是什么？",
    "毛泽东思想活的灵魂的三个基本方面是什么？", "中国特色社会主义进入新时代的标志是什么？",
    "下列哪项不属于市场经济的特征？", "简述计算机网络的七层模型。",
    "影响供给的因素有哪些？", "公文中的“请示”应当一文几事？",
    "线性代数中矩阵的秩如何定义？", "什么是机器学习中的过拟合？",
    "人民代表大会的代表任期几年？", "心理学中的马斯洛需求层次理论包括哪几层？",
    "《民法典》规定的完全民事行为能力人年龄是多少？", "数据库事务的四个特性是什么？",
    "大学英语四级考试满分是多少？", "企业所得税的基本税率是多少？",
    "三角函数sin的导数是什么？", "如何计算一组数据的标准差？",
};

// Stems that many choice questions share, told apart only by their options.
const char* const generic_stems[] = {"下列说法正确的是？", "以下哪一项是诗句原文？", "下列诗句中，书写正确的一项是（ ）"};

bool ends_with(const std::string& s, std::string_view end) { return s.size() >= end.size() && s.ends_with(end); }

// The verses of a poem's rows: the answers of its "next verse" questions.
std::vector<std::string> verses_of(const std::vector<question_row>& poem) {
  std::vector<std::string> out;
  for (const question_row& q : poem) {
    if (ends_with(q.question, "的下一句是？") && std::find(out.begin(), out.end(), q.answer) == out.end()) out.push_back(q.answer);
  }
  return out;
}

struct choice_outcome {
  std::string kind;
  bool question = false;  // the top match is confident and is the item's question
  bool letters = false;   // ... and its choice is the right letters
  bool rejected = false;  // no confident match (for unanswerable items)
  double seconds = 0;     // of the lookup
};

struct outcome {
  double score = 0;     // of the top match, 0 when none
  bool correct = false; // the top match is the question the query was made from
  std::string kinds;
};

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path poems_dir = default_poems_dir;
  std::size_t queries = 5000;
  unsigned seed = 4;
  bool verbose = false;
  std::string poems_text = poems_dir.string();
  CLI::App app("Matching quality of the question bank: noisy queries made from bank questions, and "
               "questions the bank cannot answer.",
               "bank_quality");
  app.add_option("--poems", poems_text, "the fortunes-zh poems (default: " + poems_text + ")")->type_name("DIR");
  app.add_option("--queries", queries, "answerable queries (default: 5000)")->type_name("N");
  app.add_option("--seed", seed, "seed of the random choices (default: 4)")->type_name("S");
  app.add_flag("--verbose", verbose, "list every miss and every wrong confident answer");
  CLI11_PARSE(app, argc, argv);
  poems_dir = poems_text;

  std::vector<std::vector<question_row>> poems;
  for (const char* name : {"tang300", "song100"}) {
    auto more = poetry_questions_by_poem(poems_dir / name);
    poems.insert(poems.end(), more.begin(), more.end());
  }
  if (poems.empty()) {
    std::fprintf(stderr, "no poems in %s (install fortunes-zh)\n", poems_dir.c_str());
    return 1;
  }
  std::mt19937 shuffle_rng(seed);
  std::shuffle(poems.begin(), poems.end(), shuffle_rng);
  const std::size_t held_out = poems.size() / 10;

  std::vector<question_row> bank;
  auto sample = open_rows(sample_questions_csv());
  parsed_row row;
  while (sample.rows->next(row)) bank.push_back(row.row);
  const std::size_t sample_count = bank.size();
  for (std::size_t p = held_out; p < poems.size(); ++p) bank.insert(bank.end(), poems[p].begin(), poems[p].end());
  const std::size_t plain_count = bank.size();

  // Choice questions: some poetry rows get options; new rows ask which verses come from a poem,
  // and generic stems repeat with different options.
  std::vector<std::string> verses;
  for (std::size_t p = held_out; p < poems.size(); ++p) {
    for (const std::string& v : verses_of(poems[p])) verses.push_back(v);
  }
  choice_item_maker choices(seed * 7 + 1, verses);
  auto& crng = choices.rng();
  std::vector<choice_item> choice_items;
  {
    std::vector<std::size_t> next_rows;
    for (std::size_t i = sample_count; i < plain_count; ++i) {
      if (ends_with(bank[i].question, "的下一句是？")) next_rows.push_back(i);
    }
    std::shuffle(next_rows.begin(), next_rows.end(), crng);
    next_rows.resize(std::min<std::size_t>(next_rows.size(), 800));
    for (std::size_t i : next_rows) {
      choice_item item = choices.make_choice(bank[i], {bank[i].answer}, 2 + crng() % 3, "single");
      item.row = i;
      choice_items.push_back(std::move(item));
    }
    for (std::size_t p = held_out, made = 0; p < poems.size() && made < 400; ++p) {
      std::vector<std::string> own = verses_of(poems[p]);
      if (own.size() < 3 || !ends_with(poems[p][0].question, "的作者是？")) continue;
      std::shuffle(own.begin(), own.end(), crng);
      own.resize(2 + crng() % 2);
      const std::string title = poems[p][0].question.substr(0, poems[p][0].question.size() - std::string("的作者是？").size());
      bank.push_back({"下列诗句中，出自" + title + "的有？", "", "", "多选题"});
      choice_item item = choices.make_choice(bank.back(), own, 5 - own.size() + crng() % 2, "multi");
      item.row = bank.size() - 1;
      choice_items.push_back(std::move(item));
      ++made;
    }
    for (const char* stem : generic_stems) {
      for (int k = 0; k < 80; ++k) {
        bank.push_back({stem, "", "", "单选题"});
        choice_item item = choices.make_choice(bank.back(), {verses[crng() % verses.size()]}, 3, "look-alike");
        item.row = bank.size() - 1;
        choice_items.push_back(std::move(item));
      }
    }
  }

  std::set<std::u32string> bank_norms;
  std::vector<std::u32string> norms;
  std::u32string pool;
  for (const question_row& q : bank) {
    norms.push_back(normalize_question(q.question));
    bank_norms.insert(norms.back());
    pool += norms.back();
  }
  // Imported into a bank file and searched through the index the server builds.
  const bank_file_of_rows bank_file(bank);
  const live_index index(bank_file.path().string());

  noisy_query_maker maker(seed, pool);
  auto& rng = maker.rng();
  std::vector<outcome> answerable, unanswerable;
  double lookup_seconds = 0;
  std::size_t lookups = 0;
  auto timed_lookup = [&](const std::string& q) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = index.lookup(q, 5);
    lookup_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++lookups;
    return r;
  };

  for (std::size_t n = 0; n < queries; ++n) {
    // Mostly poetry questions, some of the sample bank's.
    const std::size_t target = n % 10 == 0 ? rng() % sample_count : sample_count + rng() % (plain_count - sample_count);
    const auto q = maker.make(bank[target].question);
    const auto r = timed_lookup(q.text);
    outcome o;
    o.kinds = q.kinds;
    if (!r.matches.empty()) {
      o.score = r.matches[0].score;
      o.correct = normalize_question(r.matches[0].question) == norms[target];
    }
    if (verbose && !(o.correct && o.score >= match_threshold)) {
      std::printf("miss   %.3f %s -> %s [%s]\n", o.score, q.text.c_str(),
                  r.matches.empty() ? "-" : r.matches[0].question.c_str(), bank[target].question.c_str());
    }
    answerable.push_back(o);
  }

  std::vector<std::string> outside;
  for (std::size_t p = 0; p < held_out; ++p) {
    for (const question_row& q : poems[p]) {
      if (!bank_norms.count(normalize_question(q.question))) outside.push_back(q.question);
    }
  }
  std::shuffle(outside.begin(), outside.end(), rng);
  outside.resize(std::min(outside.size(), queries / 3));
  for (const char* q : outside_questions) outside.push_back(q);
  for (const std::string& question : outside) {
    const auto q = maker.decorate(question);
    const auto r = timed_lookup(q.text);
    outcome o;
    if (!r.matches.empty()) o.score = r.matches[0].score;
    if (verbose && o.score >= match_threshold) {
      std::printf("wrong  %.3f %s -> %s\n", o.score, q.text.c_str(), r.matches[0].question.c_str());
    }
    unanswerable.push_back(o);
  }

  // Choice items: the answerable ones above, and choice questions the bank does not hold.
  for (std::size_t p = 0; p < held_out; ++p) {
    const std::vector<std::string> own = verses_of(poems[p]);
    std::size_t made = 0;
    for (const question_row& q : poems[p]) {
      if (!ends_with(q.question, "的下一句是？") || bank_norms.count(normalize_question(q.question))) continue;
      choice_items.push_back(choices.unanswerable(q.question, {q.answer}, 2 + crng() % 3, "unanswerable: stem not in the bank"));
      if (++made == 6) break;
    }
    if (own.size() >= 2 && ends_with(poems[p][0].question, "的作者是？")) {
      const std::string title = poems[p][0].question.substr(0, poems[p][0].question.size() - std::string("的作者是？").size());
      choice_items.push_back(choices.unanswerable("下列诗句中，出自" + title + "的有？", {own[0], own[1]}, 3,
                                                  "unanswerable: a poem the bank lacks"));
    }
  }
  for (int k = 0; k < 300; ++k) {
    choice_items.push_back(choices.unanswerable(generic_stems[k % 3], {verses[crng() % verses.size()]}, 3,
                                                "unanswerable: look-alike stem, other options"));
  }
  std::vector<choice_outcome> choice_outcomes;
  const double plain_seconds = lookup_seconds;
  const std::size_t plain_lookups = lookups;
  for (const choice_item& item : choice_items) {
    const bool answerable = item.row != choice_item::none;
    const std::string stem = answerable ? maker.make(item.stem).text : maker.decorate(item.stem).text;
    const std::string pasted = choices.paste(stem, item);
    const double before = lookup_seconds;
    const auto r = timed_lookup(pasted);
    choice_outcome o;
    o.seconds = lookup_seconds - before;
    o.kind = item.kind;
    const bool confident = !r.matches.empty() && r.matches[0].confident;
    if (answerable) {
      o.question = confident && r.matches[0].question == bank[item.row].question && r.matches[0].options == bank[item.row].options;
      o.letters = o.question && r.matches[0].choice == item.letters;
      if (verbose && !o.letters) {
        std::printf("choice %s %.3f [%s] %s -> %s (%s) want %s\n", item.kind.c_str(), r.matches.empty() ? 0.0 : r.matches[0].score,
                    r.matches.empty() ? "" : r.matches[0].choice.c_str(), pasted.c_str(),
                    r.matches.empty() ? "-" : r.matches[0].question.c_str(), r.matches.empty() ? "" : r.matches[0].options.c_str(),
                    item.letters.c_str());
      }
    } else {
      o.rejected = !confident;
      if (verbose && !o.rejected) {
        std::printf("choice-wrong %s %.3f %s -> %s (%s)\n", item.kind.c_str(), r.matches[0].score, pasted.c_str(),
                    r.matches[0].question.c_str(), r.matches[0].options.c_str());
      }
    }
    choice_outcomes.push_back(o);
  }

  auto rates = [&](double t, double& accuracy, double& rejected) {
    std::size_t ok = 0, rej = 0;
    for (const auto& o : answerable) ok += o.correct && o.score >= t;
    for (const auto& o : unanswerable) rej += o.score < t;
    accuracy = 100.0 * static_cast<double>(ok) / static_cast<double>(answerable.size());
    rejected = 100.0 * static_cast<double>(rej) / static_cast<double>(unanswerable.size());
  };

  std::printf("bank: %zu questions (%zu sample, %zu poems of %zu; %zu poems held out)\n", bank.size(), sample_count,
              poems.size() - held_out, poems.size(), held_out);
  std::printf("queries: %zu answerable (noisy), %zu unanswerable\n", answerable.size(), unanswerable.size());
  double accuracy, rejected;
  rates(match_threshold, accuracy, rejected);
  std::printf("threshold %.2f: top-1 accuracy %.2f%%, unanswerable rejected %.2f%%\n", match_threshold, accuracy,
              rejected);
  std::printf("mean lookup %.1f us (with pasted options: %.1f us)\n", 1e6 * plain_seconds / static_cast<double>(plain_lookups),
              1e6 * (lookup_seconds - plain_seconds) / static_cast<double>(lookups - plain_lookups));

  std::map<std::string, std::pair<std::size_t, std::size_t>> by_kind;
  for (const auto& o : answerable) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t plus = o.kinds.find('+', start);
      auto& [ok, all] = by_kind[o.kinds.substr(start, plus - start)];
      ++all;
      ok += o.correct && o.score >= match_threshold;
      if (plus == std::string::npos) break;
      start = plus + 1;
    }
  }
  std::printf("top-1 accuracy by noise:");
  for (const auto& [kind, counts] : by_kind) {
    std::printf(" %s %.2f%% (%zu)", kind.c_str(), 100.0 * static_cast<double>(counts.first) / static_cast<double>(counts.second),
                counts.second);
  }
  std::printf("\nchoice items (pasted with options):\n");
  std::map<std::string, std::array<std::size_t, 5>> by_choice;  // items, right question, right letters, rejected, us
  for (const auto& o : choice_outcomes) {
    for (const std::string& key : {o.kind, o.kind.substr(0, o.kind.find('/'))}) {
      auto& c = by_choice[key];
      ++c[0];
      c[1] += o.question;
      c[2] += o.letters;
      c[3] += o.rejected;
      c[4] += static_cast<std::size_t>(o.seconds * 1e6);
      if (key == o.kind.substr(0, o.kind.find('/'))) break;
    }
  }
  for (const auto& [kind, c] : by_choice) {
    const double n = static_cast<double>(c[0]);
    if (kind.starts_with("unanswerable")) {
      std::printf("  %-45s %5zu items: rejected %6.2f%%; mean lookup %.0f us\n", kind.c_str(), c[0],
                  100.0 * static_cast<double>(c[3]) / n, static_cast<double>(c[4]) / n);
    } else {
      std::printf("  %-45s %5zu items: right question at top 1 %6.2f%%, right letters %6.2f%%; mean lookup %.0f us\n",
                  kind.c_str(), c[0], 100.0 * static_cast<double>(c[1]) / n, 100.0 * static_cast<double>(c[2]) / n,
                  static_cast<double>(c[4]) / n);
    }
  }
  std::printf("\nthreshold sweep (accuracy / rejected):\n");
  for (double t = 0.50; t < 0.801; t += 0.02) {
    rates(t, accuracy, rejected);
    std::printf("  %.2f: %6.2f%% / %6.2f%%\n", t, accuracy, rejected);
  }
  return 0;
}
