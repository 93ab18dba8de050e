/*
 * Builds a reading-comprehension bench set. records_of reads one fortune file into plain records,
 * and passage_items joins consecutive records into passages, giving each passage two to four
 * different questions from the asked list. Each row stores preface, passage and question as one
 * text, and question_start records where its question begins. Queries cycle through exact copies,
 * a typo in the passage and a typo in the question, drawing typo characters from a pool made of
 * every passage's text.
 */
#include "passage_items.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <random>
#include <sstream>

#include "text/utf8.h"

using chati::service::decode_utf8;
using chati::service::encode_utf8;

namespace {

// The records of a fortune file as plain text: colour escapes and attribution lines taken out.
std::vector<std::string> records_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  std::string line, record;
  // Trims trailing newlines and drops empty records.
  auto flush = [&] {
    while (!record.empty() && record.back() == '\n') record.pop_back();
    if (!record.empty()) out.push_back(record);
    record.clear();
  };
  while (std::getline(in, line)) {
    if (line == "%") {
      flush();
      continue;
    }
    std::string plain;
    for (std::size_t i = 0; i < line.size(); ++i) {
      // Skips an escape sequence through its closing 'm', so a colour code such as ESC[1;31m
      // leaves nothing behind.
      if (line[i] == '\x1b') {
        while (i < line.size() && line[i] != 'm') ++i;
        continue;
      }
      plain += line[i];
    }
    if (plain.find_first_not_of(" \t") == std::string::npos) continue;
    // A line with "-- " that is indented by two or more blanks is taken as an attribution and
    // dropped; one starting nearer the margin stays.
    if (plain.find("-- ") != std::string::npos && plain.find_first_not_of(" \t") >= 2) continue;
    record += plain + "\n";
  }
  flush();
  return out;
}

// The {} in the last entry is replaced by a paragraph number from 1 to 6.
const std::array<const char*, 10> asked = {
    "下列对文章内容的理解和分析，不正确的一项是（　　）",
    "文中作者表达了怎样的思想感情？",
    "请概括本文的主要内容。",
    "本文的标题有什么含义？",
    "文中画线句子运用了什么修辞手法？有什么表达效果？",
    "作者在文中提出了哪些观点？请分条概括。",
    "下列对文章艺术特色的分析，正确的一项是（　　）",
    "结合全文，谈谈你对文章结尾一句的理解。",
    "文章开头写了什么内容？这样写有什么好处？",
    "文章第{}段在全文中起什么作用？",
};

// With the empty preface, the text begins with the passage itself.
const std::array<const char*, 4> prefaces = {"阅读下面的文字，完成后面的题目。\n",
                                             "阅读下面的文章，回答问题。\n",
                                             "阅读材料，完成下题。\n", ""};

bool is_cjk(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

// One CJK character of [begin, end) of `q` replaced by another of `pool`.
void typo(std::u32string& q, std::size_t begin, std::size_t end, const std::u32string& pool,
          std::mt19937& rng) {
  std::vector<std::size_t> at;
  for (std::size_t i = begin; i < end; ++i) {
    if (is_cjk(q[i])) at.push_back(i);
  }
  // A range without any CJK character is left unchanged.
  if (at.empty()) return;
  const std::size_t i = at[rng() % at.size()];
  char32_t c;
  // Redraws until the pool character is CJK and differs from the one it replaces.
  do {
    c = pool[rng() % pool.size()];
  } while (c == q[i] || !is_cjk(c));
  q[i] = c;
}

}  // namespace

subject_set passage_items(const std::filesystem::path& fortunes_file, unsigned seed,
                          std::size_t passages, std::size_t queries) {
  std::mt19937 rng(seed);
  subject_set set;
  const std::vector<std::string> records = records_of(fortunes_file);
  if (records.empty()) return set;
  std::vector<std::size_t> question_start;  // where each row's question follows its passage
  std::u32string pool;
  // Passages take records in file order from a random start, wrapping round, and next carries on
  // across passages, so records repeat only after the whole file is used.
  std::size_t next = rng() % records.size();
  for (std::size_t p = 0; p < passages; ++p) {
    // Every fourth passage aims at 800 to 2999 code points and the others at 300 to 799. Records
    // are added whole, so a passage can overshoot its target by up to one record.
    const std::size_t target = p % 4 == 3 ? 800 + rng() % 2200 : 300 + rng() % 500;
    std::string passage;
    while (decode_utf8(passage).size() < target) {
      passage += records[next++ % records.size()] + "\n";
    }
    pool += decode_utf8(passage);
    const std::string preface = prefaces[rng() % prefaces.size()];
    std::vector<std::size_t> picks(asked.size());
    for (std::size_t i = 0; i < picks.size(); ++i) picks[i] = i;
    std::shuffle(picks.begin(), picks.end(), rng);
    // The first 2 to 4 of the shuffled indices are used, so no passage repeats a question.
    const std::size_t count = 2 + rng() % 3;
    for (std::size_t k = 0; k < count; ++k) {
      std::string question = asked[picks[k]];
      if (const std::size_t at = question.find("{}"); at != std::string::npos)
        question.replace(at, 2, std::to_string(1 + rng() % 6));
      const std::string text = preface + passage + question;
      // Measured in code points, to match the decoded q that the queries edit.
      question_start.push_back(decode_utf8(preface + passage).size());
      // The answer is a placeholder numbered by row, starting from 1.
      set.rows.push_back({text, "参考答案" + std::to_string(set.rows.size() + 1), "", "阅读理解"});
    }
  }
  for (std::size_t k = 0; k < queries; ++k) {
    const std::size_t row = rng() % set.rows.size();
    std::u32string q = decode_utf8(set.rows[row].question);
    std::string kind;
    // k % 3 cycles through the three kinds in turn, and each query picks a random row.
    switch (k % 3) {
      case 0: kind = "passage: exact"; break;
      case 1:
        kind = "passage: a typo in the passage";
        typo(q, 0, question_start[row], pool, rng);
        break;
      default:
        kind = "passage: a typo in the question after it";
        typo(q, question_start[row], q.size(), pool, rng);
        break;
    }
    set.queries.push_back({encode_utf8(q), row, kind});
  }
  return set;
}
