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

#include "bank_file_of_rows.h"
#include "choice_items.h"
#include "english_items.h"
#include "formula_items.h"
#include "import/import_parsers.h"
#include "import/poetry.h"
#include "import/sample_bank.h"
#include "live/live_index.h"
#include "noisy_query.h"
#include "passage_items.h"
#include "question/normalize.h"
#include "question/stored_norm.h"
#include "script_converter.h"
#include "search/ngram_index.h"
#include "text/utf8.h"

using namespace chati::service;

namespace {

// General questions that neither the sample bank nor the poems answer.
const char* const outside_questions[] = {
    "量子纠缠现象最早由哪位科学家提出？",
    "2022年世界杯足球赛的冠军是哪支球队？",
    "光刻机的核心部件是什么？",
    "TCP三次握手的第二步发送什么报文？",
    "会计恒等式是什么？",
    "增值税的一般纳税人税率是多少？",
    "马克思主义哲学的直接理论来源是什么？",
    "细胞膜的流动镶嵌模型由谁提出？",
    "Python中列表和元组的区别是什么？",
    "什么是边际效用递减规律？",
    "我国第一部民法典于哪一年施行？",
    "心肺复苏时胸外按压的频率是每分钟多少次？",
    "高铁的最高运营时速是多少？",
    "大学生创新创业训练计划的英文缩写是什么？",
    "毛泽东思想活的灵魂的三个基本方面是什么？",
    "中国特色社会主义进入新时代的标志是什么？",
    "下列哪项不属于市场经济的特征？",
    "简述计算机网络的七层模型。",
    "影响供给的因素有哪些？",
    "公文中的“请示”应当一文几事？",
    "线性代数中矩阵的秩如何定义？",
    "什么是机器学习中的过拟合？",
    "人民代表大会的代表任期几年？",
    "心理学中的马斯洛需求层次理论包括哪几层？",
    "《民法典》规定的完全民事行为能力人年龄是多少？",
    "数据库事务的四个特性是什么？",
    "大学英语四级考试满分是多少？",
    "企业所得税的基本税率是多少？",
    "三角函数sin的导数是什么？",
    "如何计算一组数据的标准差？",
};

// Stems that many choice questions share, told apart only by their options.
const char* const generic_stems[] = {"下列说法正确的是？", "以下哪一项是诗句原文？",
                                     "下列诗句中，书写正确的一项是（ ）"};

// A paste on one line of the verbose listing.
std::string one_line(std::string s) {
  // Tabs and line breaks become '|', so a pasted question with its options prints as one line of
  // the verbose listing.
  for (char& c : s) {
    if (c == '\n' || c == '\r' || c == '\t') c = '|';
  }
  return s;
}

bool ends_with(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.ends_with(end);
}

// The verses of a poem's rows: the answers of its "next verse" questions.
std::vector<std::string> verses_of(const std::vector<question_row>& poem) {
  // Keeps the first of each repeated answer, in row order; a verse repeated across poems is not
  // deduplicated here.
  std::vector<std::string> out;
  for (const question_row& q : poem) {
    if (ends_with(q.question, "的下一句是？") &&
        std::find(out.begin(), out.end(), q.answer) == out.end())
      out.push_back(q.answer);
  }
  return out;
}

// One looked-up choice item, later counted under its kind, its paste layout and its script.
struct choice_outcome {
  std::string kind;
  bool question = false;   // the top match is confident and is the item's question
  bool letters = false;    // ... and its choice is the right letters
  bool rejected = false;   // no confident match (for unanswerable items)
  double seconds = 0;      // of the lookup
  std::string paste_kind;  // the page's layout
  bool other_script = false;
};

// The score is kept rather than a verdict, so that rates() can judge the same lookups again at
// each threshold of the sweep.
struct outcome {
  double score = 0;      // of the top match, 0 when none
  bool correct = false;  // the top match is the question the query was made from
  std::string kinds;
};

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path poems_dir = default_poems_dir;
  std::size_t queries = 5000;
  unsigned seed = 4;
  bool verbose = false;
  std::string bank_script = "traditional";
  double other_script = 0.5;
  std::size_t shared_stem_questions = 3000;
  std::size_t subject_queries = 1500;
  // CLI11 binds the option to this string, which also puts the default in the help text; it
  // becomes the path again after parsing.
  std::string poems_text = poems_dir.string();
  CLI::App app(
      "Matching quality of the question bank: noisy queries made from bank questions, and "
      "questions the bank cannot answer.",
      "bank_quality");
  app.add_option("--poems", poems_text, "the fortunes-zh poems (default: " + poems_text + ")")
      ->type_name("DIR");
  app.add_option("--queries", queries, "answerable queries (default: 5000)")->type_name("N");
  app.add_option("--seed", seed, "seed of the random choices (default: 4)")->type_name("S");
  app.add_flag("--verbose", verbose, "list every miss and every wrong confident answer");
  app.add_option("--bank-script", bank_script, "script the bank is kept in (default: traditional)")
      ->check(CLI::IsMember({"traditional", "simplified"}));
  app.add_option("--other-script", other_script,
                 "share of queries typed in the other script (default: 0.5)")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--shared-stem", shared_stem_questions,
                 "questions sharing one stem, told apart by their options (default: 3000)")
      ->type_name("N");
  app.add_option("--subject-queries", subject_queries,
                 "queries of each other subject: formulas, reading passages, English (default: "
                 "1500)")
      ->type_name("N");
  // Returns from main on a parse error or on --help.
  CLI11_PARSE(app, argc, argv);
  poems_dir = poems_text;

  std::vector<std::vector<question_row>> poems;
  // Each element of `poems` is the rows of one poem, from both collections in turn.
  for (const char* name : {"tang300", "song100"}) {
    auto more = poetry_questions_by_poem(poems_dir / name);
    poems.insert(poems.end(), more.begin(), more.end());
  }
  if (poems.empty()) {
    std::fprintf(stderr, "no poems in %s (install fortunes-zh)\n", poems_dir.c_str());
    return 1;
  }
  // Every row is turned into the bank's script before anything is drawn from it, so queries and
  // options start from the text the bank stores.
  const script_converter scripts(bank_script == "traditional");
  auto to_bank = [&](question_row& q) {
    q.question = scripts.to_bank(q.question);
    q.answer = scripts.to_bank(q.answer);
    q.options = scripts.to_bank(q.options);
  };
  for (auto& poem : poems) {
    for (question_row& q : poem) to_bank(q);
  }
  // A seeded shuffle makes the held-out poems the same on every run with one seed.
  std::mt19937 shuffle_rng(seed);
  std::shuffle(poems.begin(), poems.end(), shuffle_rng);
  // The first tenth of the shuffled poems (412 poems give 41) stays out of the bank; their
  // questions become the unanswerable queries and choice items.
  const std::size_t held_out = poems.size() / 10;

  std::vector<question_row> bank;
  // Sample rows come first, so bank[0, sample_count) is the sample bank and bank[sample_count,
  // plain_count) the poem rows; everything else is appended after.
  auto sample = open_rows(sample_questions_csv());
  parsed_row row;
  while (sample.rows->next(row)) {
    bank.push_back(row.row);
    to_bank(bank.back());
  }
  const std::size_t sample_count = bank.size();
  for (std::size_t p = held_out; p < poems.size(); ++p)
    bank.insert(bank.end(), poems[p].begin(), poems[p].end());
  const std::size_t plain_count = bank.size();

  // Choice questions: some poetry rows get options; new rows ask which verses come from a poem,
  // and generic stems repeat with different options.
  std::vector<std::string> verses;
  // Only poems in the bank give verses; the same verse can appear here more than once when poems
  // share it.
  for (std::size_t p = held_out; p < poems.size(); ++p) {
    for (const std::string& v : verses_of(poems[p])) verses.push_back(v);
  }
  // Its own seed, so its draws do not follow those of the poem shuffle.
  choice_item_maker choices(seed * 7 + 1, verses);
  auto& crng = choices.rng();
  std::vector<choice_item> choice_items;
  {
    std::vector<std::size_t> next_rows;
    for (std::size_t i = sample_count; i < plain_count; ++i) {
      if (ends_with(bank[i].question, "的下一句是？")) next_rows.push_back(i);
    }
    std::shuffle(next_rows.begin(), next_rows.end(), crng);
    // At most 800 "next verse" rows get options; each item keeps the index of its bank row in
    // `row` to check the top match against.
    next_rows.resize(std::min<std::size_t>(next_rows.size(), 800));
    for (std::size_t i : next_rows) {
      // The count passed is drawn from 2 to 4.
      choice_item item = choices.make_choice(bank[i], {bank[i].answer}, 2 + crng() % 3, "single");
      item.row = i;
      choice_items.push_back(std::move(item));
    }
    // Multi-answer questions from at most 400 poems with three or more verses and an author
    // question as their first row; two or three of their verses are the right ones.
    for (std::size_t p = held_out, made = 0; p < poems.size() && made < 400; ++p) {
      std::vector<std::string> own = verses_of(poems[p]);
      if (own.size() < 3 || !ends_with(poems[p][0].question, scripts.to_bank("的作者是？")))
        continue;
      std::shuffle(own.begin(), own.end(), crng);
      own.resize(2 + crng() % 2);
      // The title is the author question with the suffix's bytes cut off the end.
      const std::string title = poems[p][0].question.substr(
          0, poems[p][0].question.size() - std::string("的作者是？").size());
      bank.push_back({scripts.to_bank("下列诗句中，出自") + title + scripts.to_bank("的有？"), "",
                      "", "多选题"});
      // With two right verses the count passed is 3 or 4, with three it is 2 or 3.
      choice_item item =
          choices.make_choice(bank.back(), own, 5 - own.size() + crng() % 2, "multi");
      item.row = bank.size() - 1;
      choice_items.push_back(std::move(item));
      ++made;
    }
    // Each question of a stem must stay its own: two rows with one stem and one answer are one
    // question to the bank, which merges them on import. Right verses are drawn without
    // replacement, and a row that would still be merged (an answer as text once the verses run
    // out) is drawn again.
    std::vector<std::string> right_verses = verses;
    // Sorted and deduplicated, so no verse is drawn twice until all of them have been.
    std::sort(right_verses.begin(), right_verses.end());
    right_verses.erase(std::unique(right_verses.begin(), right_verses.end()), right_verses.end());
    // Key is the stored form of question and options, a newline, then the answer; a key already
    // present means import would merge the row.
    std::set<std::string> stored_questions;  // stored form and answer
    for (const char* stem : generic_stems) {
      // Pointer comparison works because `stem` walks generic_stems itself.
      const bool shared = stem == generic_stems[0];
      // The first stem is shared by shared_stem_questions rows (3000 by default), the other two by
      // 80 each.
      const std::size_t count = shared ? shared_stem_questions : 80;
      std::shuffle(right_verses.begin(), right_verses.end(), crng);
      std::size_t drawn = 0;
      for (std::size_t k = 0; k < count; ++k) {
        question_row q;
        choice_item item;
        // Redraws until the key is new; `drawn` wraps round the verses with the modulo once they
        // run out.
        do {
          q = {scripts.to_bank(stem), "", "", "单选题"};
          item = choices.make_choice(q, {right_verses[drawn++ % right_verses.size()]}, 3,
                                     shared ? "look-alike: a stem thousands share" : "look-alike");
        } while (
            !stored_questions.insert(stored_norm(q.question, q.answer, q.options) + '\n' + q.answer)
                 .second);
        bank.push_back(std::move(q));
        item.row = bank.size() - 1;
        // Of a stem thousands share, a sample is asked.
        if (!shared || k % std::max<std::size_t>(1, count / 300) == 0)
          choice_items.push_back(std::move(item));
      }
    }
    // True/false questions: whether a verse is of a poem, answered in one of the spellings banks
    // use, sometimes as the letter of stored options.
    static const std::array<std::pair<const char*, const char*>, 7> spellings = {{{"对", "错"},
                                                                                  {"正确", "错误"},
                                                                                  {"√", "×"},
                                                                                  {"T", "F"},
                                                                                  {"是", "否"},
                                                                                  {"Y", "N"},
                                                                                  {"对", "错"}}};
    std::set<std::string> true_false_stems;
    // At most 300 questions, and at most 10000 tries, so the loop ends even when most draws are
    // skipped.
    for (std::size_t made = 0, tries = 0; made < 300 && tries < 10000; ++tries) {
      const std::size_t p = held_out + crng() % (poems.size() - held_out);
      const std::vector<std::string> own = verses_of(poems[p]);
      if (own.empty() || !ends_with(poems[p][0].question, scripts.to_bank("的作者是？"))) continue;
      const std::string title = poems[p][0].question.substr(
          0, poems[p][0].question.size() - std::string("的作者是？").size());
      // Half are true, with one of the poem's own verses; a false one takes any verse and is
      // skipped when that verse is the poem's own after all.
      const bool truth = crng() % 2 == 0;
      const std::string verse = truth ? own[crng() % own.size()] : verses[crng() % verses.size()];
      if (!truth && std::find(own.begin(), own.end(), verse) != own.end()) continue;
      // 对/错 appears twice, so it is drawn in 2 of 7 cases.
      const auto& [yes, no] = spellings[crng() % spellings.size()];
      question_row q{"“" + verse + scripts.to_bank("”出自") + title + "。", truth ? yes : no, "",
                     "判断题"};
      // A repeated question is skipped; its try still counts.
      if (!true_false_stems.insert(q.question).second) continue;
      // One in four is stored with the options "A.yes B.no" and the answer as a letter.
      if (crng() % 4 == 0) {
        q.options = std::string("A.") + yes + " B." + no;
        q.answer = truth ? "A" : "B";
      }
      bank.push_back(q);
      choice_item item;
      item.row = bank.size() - 1;
      item.stem = q.question;
      item.kind = "true-false";
      static const std::array<std::pair<const char*, const char*>, 3> pasted = {
          {{"正确", "错误"}, {"√", "×"}, {"对", "错"}}};
      // The pasted spelling is drawn apart from the stored one, so the stored answer and the
      // pasted options often differ in spelling.
      const auto& [py, pn] = pasted[crng() % pasted.size()];
      const bool swapped = crng() % 5 == 0;  // some pages put false first
      item.options = swapped ? std::vector<std::string>{pn, py} : std::vector<std::string>{py, pn};
      // True and not swapped gives A, true and swapped B, false and not swapped B, false and
      // swapped A.
      item.letters = (truth != swapped) ? "A" : "B";
      choice_items.push_back(std::move(item));
      ++made;
    }
  }

  // Other subjects: formulas, reading passages, English. Their rows go after the others, so that
  // the typos of the queries above are drawn from the same characters as before.
  const std::size_t subjects_from = bank.size();
  struct subject_of_bank {
    subject_set set;
    std::size_t first_row = 0;
  };
  std::vector<subject_of_bank> subjects;
  // Each subject gets its own seed; first_row is filled in when its rows are appended.
  subjects.push_back({formula_items(seed * 11 + 3, subject_queries)});
  subjects.push_back({passage_items(poems_dir / "chinese", seed * 13 + 5, 160, subject_queries)});
  subjects.push_back({english_items(poems_dir, seed * 17 + 7, subject_queries)});
  for (subject_of_bank& subject : subjects) {
    // Every subject must have rows, or the run stops with 1.
    if (subject.set.rows.empty()) {
      std::fprintf(stderr, "a subject has no questions: is Debian's fortunes installed?\n");
      return 1;
    }
    // A subject's query row numbers count from its first row, which is recorded here.
    subject.first_row = bank.size();
    bank.insert(bank.end(), subject.set.rows.begin(), subject.set.rows.end());
  }

  // norms[i] is the normal form of bank[i]; bank_norms answers whether a question is already in
  // the bank by normal form.
  std::set<std::u32string> bank_norms;
  std::vector<std::u32string> norms;
  std::u32string pool;
  for (std::size_t i = 0; i < bank.size(); ++i) {
    norms.push_back(normalize_question(bank[i].question));
    bank_norms.insert(norms.back());
    if (i < subjects_from) pool += norms.back();
  }
  // Imported into a bank file and searched through the index the server builds.
  const bank_file_of_rows bank_file(bank);
  const live_index index(bank_file.path().string());

  noisy_query_maker maker(seed, pool);
  auto& rng = maker.rng();
  std::vector<outcome> answerable, unanswerable;
  double lookup_seconds = 0;
  std::size_t lookups = 0;
  // Sums steady_clock time and counts each lookup; every lookup asks for five matches.
  auto timed_lookup = [&](const std::string& q) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = index.lookup(q, 5);
    lookup_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++lookups;
    return r;
  };

  for (std::size_t n = 0; n < queries; ++n) {
    // Mostly poetry questions, some of the sample bank's.
    const std::size_t target =
        n % 10 == 0 ? rng() % sample_count : sample_count + rng() % (plain_count - sample_count);
    // With the default 0.5, about half the queries are written in the other script first.
    const bool other = std::uniform_real_distribution<double>(0, 1)(rng) < other_script;
    auto q =
        maker.make(other ? scripts.to_other(bank[target].question, rng) : bank[target].question);
    // `kinds` is a '+'-separated list of tags, split again when accuracy is counted by noise.
    q.kinds += other ? "+script: other" : "+script: same";
    const auto r = timed_lookup(q.text);
    outcome o;
    o.kinds = q.kinds;
    if (!r.matches.empty()) {
      o.score = r.matches[0].score;
      // Correct is judged by normal form, so a bank copy with other punctuation or spacing still
      // counts.
      o.correct = normalize_question(r.matches[0].question) == norms[target];
    }
    // Prints when the top match is wrong or under the threshold.
    if (verbose && !(o.correct && o.score >= match_threshold)) {
      std::printf("miss   %.3f %s -> %s [%s]\n", o.score, q.text.c_str(),
                  r.matches.empty() ? "-" : r.matches[0].question.c_str(),
                  bank[target].question.c_str());
    }
    answerable.push_back(o);
  }

  std::vector<std::string> outside;
  // Held-out questions whose normal form the bank holds (a question two poems share) are dropped.
  for (std::size_t p = 0; p < held_out; ++p) {
    for (const question_row& q : poems[p]) {
      if (!bank_norms.count(normalize_question(q.question))) outside.push_back(q.question);
    }
  }
  std::shuffle(outside.begin(), outside.end(), rng);
  // Capped at a third of the answerable count (5000 gives 1666), then the 30 general questions are
  // added.
  outside.resize(std::min(outside.size(), queries / 3));
  for (const char* q : outside_questions) outside.push_back(q);
  // Taken by value, so converting the script leaves `outside` as it is.
  for (std::string question : outside) {
    if (std::uniform_real_distribution<double>(0, 1)(rng) < other_script)
      question = scripts.to_other(question, rng);
    const auto q = maker.decorate(question);
    const auto r = timed_lookup(q.text);
    outcome o;
    if (!r.matches.empty()) o.score = r.matches[0].score;
    // A score at or over the threshold counts as a wrong confident answer.
    if (verbose && o.score >= match_threshold) {
      std::printf("wrong  %.3f %s -> %s\n", o.score, q.text.c_str(), r.matches[0].question.c_str());
    }
    unanswerable.push_back(o);
  }

  // Choice items: the answerable ones above, and choice questions the bank does not hold.
  for (std::size_t p = 0; p < held_out; ++p) {
    // At most six "next verse" items per held-out poem, plus one multi-answer item when it has two
    // verses.
    const std::vector<std::string> own = verses_of(poems[p]);
    std::size_t made = 0;
    for (const question_row& q : poems[p]) {
      if (!ends_with(q.question, "的下一句是？") ||
          bank_norms.count(normalize_question(q.question)))
        continue;
      choice_items.push_back(choices.unanswerable(q.question, {q.answer}, 2 + crng() % 3,
                                                  "unanswerable: stem not in the bank"));
      if (++made == 6) break;
    }
    if (own.size() >= 2 && ends_with(poems[p][0].question, "的作者是？")) {
      const std::string title = poems[p][0].question.substr(
          0, poems[p][0].question.size() - std::string("的作者是？").size());
      choice_items.push_back(choices.unanswerable(
          scripts.to_bank("下列诗句中，出自") + title + scripts.to_bank("的有？"), {own[0], own[1]},
          3, "unanswerable: a poem the bank lacks"));
    }
  }
  // 300 items cycling through the three generic stems, each with one random verse as its right
  // option.
  for (int k = 0; k < 300; ++k) {
    choice_items.push_back(choices.unanswerable(scripts.to_bank(generic_stems[k % 3]),
                                                {verses[crng() % verses.size()]}, 3,
                                                "unanswerable: look-alike stem, other options"));
  }
  // A bank stem with one or two characters of its verse changed (a verse of another version, or
  // a poem the bank lacks), pasted with options among which the bank question's answer is not.
  for (std::size_t made = 0, tries = 0; made < 300 && tries < 10000; ++tries) {
    // Only "next verse" rows of bank poems are changed; other draws are tries spent.
    const std::size_t i = sample_count + crng() % (plain_count - sample_count);
    if (!ends_with(bank[i].question, "的下一句是？")) continue;
    std::u32string stem = decode_utf8(bank[i].question);
    const std::u32string pool32 = decode_utf8(verses[crng() % verses.size()]);
    const std::size_t changes = 1 + crng() % 2;
    // Positions run from 1 to size − 8, so the first character and the last seven are kept; stems
    // of 8 code points or fewer are left as they are.
    for (std::size_t c = 0; c < changes && stem.size() > 8 && !pool32.empty(); ++c) {
      stem[1 + crng() % (stem.size() - 8)] = pool32[crng() % pool32.size()];
    }
    const std::string changed = encode_utf8(stem);
    // A change that still gives a bank question by normal form is thrown away.
    if (bank_norms.count(normalize_question(changed))) continue;
    // Four wrong options, none the bank row's answer; the last is handed in as the right one and
    // the other three appended, so after the shuffle no option answers the bank question.
    std::vector<std::string> wrong = choices.wrong_options({bank[i].answer}, 4);
    if (wrong.size() < 4) continue;
    const std::string right = wrong.back();
    wrong.pop_back();
    choice_items.push_back(
        choices.unanswerable(changed, {right}, 0, "unanswerable: a near stem answering none"));
    choice_items.back().options.insert(choice_items.back().options.end(), wrong.begin(),
                                       wrong.end());
    std::shuffle(choice_items.back().options.begin(), choice_items.back().options.end(), crng);
    ++made;
  }
  std::vector<choice_outcome> choice_outcomes;
  // The time and count so far are of the plain queries, and are kept apart for the lookup means
  // printed below.
  const double plain_seconds = lookup_seconds;
  const std::size_t plain_lookups = lookups;
  for (const choice_item& bank_item : choice_items) {
    const bool answerable = bank_item.row != choice_item::none;
    // A share of students type in the other script, options and all.
    choice_item item = bank_item;
    const bool other = std::uniform_real_distribution<double>(0, 1)(crng) < other_script;
    if (other) {
      item.stem = scripts.to_other(item.stem, crng);
      for (std::string& option : item.options) option = scripts.to_other(option, crng);
    }
    // Answerable stems get make(), unanswerable ones decorate().
    const std::string stem =
        answerable ? maker.make(item.stem).text : maker.decorate(item.stem).text;
    std::string paste_kind;
    const std::string pasted = choices.paste(stem, item, paste_kind);
    const double before = lookup_seconds;
    const auto r = timed_lookup(pasted);
    choice_outcome o;
    // The time of this lookup alone, as the difference of the running sum.
    o.seconds = lookup_seconds - before;
    o.kind = item.kind;
    o.paste_kind = paste_kind;
    o.other_script = other;
    const bool confident = !r.matches.empty() && r.matches[0].confident;
    if (answerable) {
      // Question and options must both be the row's: rows of a shared stem differ only by their
      // options.
      o.question = confident && r.matches[0].question == bank[item.row].question &&
                   r.matches[0].options == bank[item.row].options;
      o.letters = o.question && r.matches[0].choice == item.letters;
      if (verbose && !o.letters) {
        std::printf("choice %s %.3f [%s] %s -> %s (%s) want %s\n", item.kind.c_str(),
                    r.matches.empty() ? 0.0 : r.matches[0].score,
                    r.matches.empty() ? "" : r.matches[0].choice.c_str(), one_line(pasted).c_str(),
                    r.matches.empty() ? "-" : r.matches[0].question.c_str(),
                    r.matches.empty() ? "" : r.matches[0].options.c_str(), item.letters.c_str());
      }
    } else {
      // Rejected means no confident match; when it is not rejected the top match is confident, so
      // r.matches[0] exists for the print below.
      o.rejected = !confident;
      if (verbose && !o.rejected) {
        std::printf("choice-wrong %s %.3f %s -> %s (%s)\n", item.kind.c_str(), r.matches[0].score,
                    one_line(pasted).c_str(), r.matches[0].question.c_str(),
                    r.matches[0].options.c_str());
      }
    }
    choice_outcomes.push_back(o);
  }

  // The other subjects, each kind of query apart: answerable ones by the right question at the
  // top, confident; the others by no confident match.
  std::map<std::string, std::array<std::size_t, 3>> by_subject;  // queries, right, rejected
  for (const subject_of_bank& subject : subjects) {
    for (const subject_query& sq : subject.set.queries) {
      // The second argument is false for kinds starting with "english".
      const auto q = maker.decorate(sq.text, !sq.kind.starts_with("english"));
      const auto r = timed_lookup(q.text);
      const bool confident = !r.matches.empty() && r.matches[0].confident;
      const bool answerable = sq.row != subject_query::none;
      // Right is judged by exact question text, not by normal form.
      const bool right = answerable && confident &&
                         r.matches[0].question == bank[subject.first_row + sq.row].question;
      // Kind "a: b, c" gives the keys "a: b", "a: all answerable" (or unanswerable) and "a: with
      // c", one "with" key for each ", "-separated tag.
      const std::string main_kind = sq.kind.substr(0, sq.kind.find(','));
      std::vector<std::string> keys = {
          main_kind, main_kind.substr(0, main_kind.find(':')) +
                         (answerable ? ": all answerable" : ": all unanswerable")};
      for (std::size_t at = sq.kind.find(", "); at != std::string::npos;
           at = sq.kind.find(", ", at + 2)) {
        keys.push_back(main_kind.substr(0, main_kind.find(':')) + ": with" +
                       sq.kind.substr(at + 1, sq.kind.find(", ", at + 2) - at - 1));
      }
      for (const std::string& key : keys) {
        auto& c = by_subject[key];
        ++c[0];
        c[1] += right;
        // A subject query counts as rejected when no confident match came back.
        c[2] += !confident;
      }
      if (verbose && (answerable ? !right : confident)) {
        std::printf("%s %.3f [%s] %s -> %s\n", answerable ? "subject-miss" : "subject-wrong",
                    r.matches.empty() ? 0.0 : r.matches[0].score, sq.kind.c_str(),
                    one_line(q.text).c_str(),
                    r.matches.empty() ? "-" : one_line(r.matches[0].question).c_str());
      }
    }
  }

  // At threshold t: the share of answerable queries correct with score at least t, and the share
  // of unanswerable ones scoring under t.
  auto rates = [&](double t, double& accuracy, double& rejected) {
    std::size_t ok = 0, rej = 0;
    for (const auto& o : answerable) ok += o.correct && o.score >= t;
    for (const auto& o : unanswerable) rej += o.score < t;
    accuracy = 100.0 * static_cast<double>(ok) / static_cast<double>(answerable.size());
    rejected = 100.0 * static_cast<double>(rej) / static_cast<double>(unanswerable.size());
  };

  std::printf("bank: %zu questions (%zu sample, %zu poems of %zu; %zu poems held out)\n",
              bank.size(), sample_count, poems.size() - held_out, poems.size(), held_out);
  std::printf("queries: %zu answerable (noisy), %zu unanswerable\n", answerable.size(),
              unanswerable.size());
  double accuracy, rejected;
  rates(match_threshold, accuracy, rejected);
  std::printf("threshold %.2f: top-1 accuracy %.2f%%, unanswerable rejected %.2f%%\n",
              match_threshold, accuracy, rejected);
  // The second mean takes every lookup after the plain queries, choice items and the other
  // subjects' queries together.
  std::printf(
      "mean lookup %.1f us (with pasted options: %.1f us)\n",
      1e6 * plain_seconds / static_cast<double>(plain_lookups),
      1e6 * (lookup_seconds - plain_seconds) / static_cast<double>(lookups - plain_lookups));

  // Kinds "a+b" count under "a" and under "b"; each tag is counted on its own.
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
    std::printf(" %s %.2f%% (%zu)", kind.c_str(),
                100.0 * static_cast<double>(counts.first) / static_cast<double>(counts.second),
                counts.second);
  }
  std::printf("\nchoice items (pasted with options):\n");
  std::map<std::string, std::array<std::size_t, 5>>
      by_choice;  // items, right question, right letters, rejected, us
  for (const auto& o : choice_outcomes) {
    // Counted under the full kind and under its part before '/'; the break stops a kind without
    // '/' from being counted twice.
    for (const std::string& key : {o.kind, o.kind.substr(0, o.kind.find('/'))}) {
      auto& c = by_choice[key];
      ++c[0];
      c[1] += o.question;
      c[2] += o.letters;
      c[3] += o.rejected;
      // Microseconds, truncated per item before summing.
      c[4] += static_cast<std::size_t>(o.seconds * 1e6);
      if (key == o.kind.substr(0, o.kind.find('/'))) break;
    }
  }
  for (const auto& [kind, c] : by_choice) {
    const double n = static_cast<double>(c[0]);
    // Unanswerable kinds report rejection; the others report right question and right letters.
    if (kind.starts_with("unanswerable")) {
      std::printf("  %-45s %5zu items: rejected %6.2f%%; mean lookup %.0f us\n", kind.c_str(), c[0],
                  100.0 * static_cast<double>(c[3]) / n, static_cast<double>(c[4]) / n);
    } else {
      std::printf(
          "  %-45s %5zu items: right question at top 1 %6.2f%%, right letters %6.2f%%; mean lookup "
          "%.0f us\n",
          kind.c_str(), c[0], 100.0 * static_cast<double>(c[1]) / n,
          100.0 * static_cast<double>(c[2]) / n, static_cast<double>(c[4]) / n);
    }
  }
  // Each kind of paste apart: answerable items by right letters, unanswerable ones by rejection.
  std::map<std::string, std::array<std::size_t, 4>>
      by_paste;  // answerable, right letters, unanswerable, rejected
  for (const auto& o : choice_outcomes) {
    const bool answerable = !o.kind.starts_with("unanswerable");
    // The layout is the paste kind up to " + ", so each layout is counted once whatever was added
    // to it.
    const std::string layout = o.paste_kind.substr(0, o.paste_kind.find(" + "));
    std::vector<std::string> keys = {"layout " + layout,
                                     o.other_script ? "script: other" : "script: same"};
    if (o.paste_kind.find(" + page residue") != std::string::npos)
      keys.push_back("with the page's residue");
    for (const std::string& key : keys) {
      auto& c = by_paste[key];
      // Answerable items fill columns 0 and 1, unanswerable ones columns 2 and 3.
      c[answerable ? 0 : 2] += 1;
      c[answerable ? 1 : 3] += answerable ? o.letters : o.rejected;
    }
  }
  std::printf(
      "choice items by kind of paste (right letters of answerable / rejected of unanswerable):\n");
  for (const auto& [key, c] : by_paste) {
    // A column with no items prints 0.00% instead of dividing by zero.
    std::printf("  %-40s %6.2f%% of %5zu / %6.2f%% of %4zu\n", key.c_str(),
                c[0] ? 100.0 * static_cast<double>(c[1]) / static_cast<double>(c[0]) : 0.0, c[0],
                c[2] ? 100.0 * static_cast<double>(c[3]) / static_cast<double>(c[2]) : 0.0, c[2]);
  }
  std::printf("other subjects (right question at top 1 of answerable / rejected of the others):\n");
  for (const auto& [key, c] : by_subject) {
    // Keys are taken as unanswerable from their text, and then report rejection instead of the
    // right question.
    const bool unanswerable = key.find("not in the bank") != std::string::npos ||
                              key.find("unanswerable") != std::string::npos ||
                              key.find("other numbers") != std::string::npos;
    std::printf(
        "  %-55s %5zu queries: %s %6.2f%%\n", key.c_str(), c[0],
        unanswerable ? "rejected" : "right   ",
        100.0 * static_cast<double>(unanswerable ? c[2] : c[1]) / static_cast<double>(c[0]));
  }
  std::printf("\nthreshold sweep (accuracy / rejected):\n");
  // Sixteen thresholds from 0.50 to 0.80; the bound 0.801 keeps 0.80 in despite the sum's
  // rounding.
  for (double t = 0.50; t < 0.801; t += 0.02) {
    rates(t, accuracy, rejected);
    std::printf("  %.2f: %6.2f%% / %6.2f%%\n", t, accuracy, rejected);
  }
  return 0;
}
