/*
 * Turns plain-text poem collections into quiz rows. read_poems splits the text into poems at lines
 * of "%", taking a title from 《》, an author from a line starting with 作者, and the lines after that
 * as the body. clauses_of cuts each body line into clauses of Han characters at Chinese
 * punctuation. poetry_questions_by_poem then asks, per poem, for its author, for the poem a verse
 * comes from, and for the verse after or before another within one sentence.
 */
#include "import/poetry.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "text/utf8.h"

namespace chati::service {
namespace {

struct clause {
  std::u32string text;
  bool ends_sentence = false;
};

struct poem {
  std::string title;
  std::string author;
  std::vector<std::string> lines;
};

// Drops each terminal escape, from "ESC [" through the first ASCII letter after it; with no
// letter, the rest of the string goes. E.g. "\x1b[1m月" gives "月".
std::string strip_escapes(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < s.size() && !((s[j] >= 'A' && s[j] <= 'Z') || (s[j] >= 'a' && s[j] <= 'z'))) ++j;
      i = j;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string trim_spaces(std::string s) {
  const auto b = s.find_first_not_of(" \t\r");
  // A line of only spaces, tabs and carriage returns becomes empty, which a poem body keeps as a
  // blank line.
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The CJK Unified Ideographs block and Extension A; anything else in a line, punctuation aside, is
// dropped from clauses.
bool is_cjk(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF); }

bool is_clause_end(char32_t c) { return c == U'，' || c == U'、'; }
bool is_sentence_end(char32_t c) {
  return c == U'。' || c == U'？' || c == U'！' || c == U'；' || c == U'：';
}

std::string title_of(const std::string& line) {
  const auto open = line.find("《");
  const auto close = line.rfind("》");
  if (open == std::string::npos || close == std::string::npos || close <= open) return {};
  // 3 is the UTF-8 length of 《; the title runs from the first 《 to the last 》.
  return line.substr(open + 3, close - open - 3);
}

// Called only on lines starting with 作者; e.g. "作者：李白（唐）" gives "李白".
std::string author_of(const std::string& line) {
  std::string rest = line.substr(6);  // after "作者"
  for (const char* colon : {"：", ":"}) {
    if (rest.starts_with(colon)) rest = rest.substr(std::string(colon).size());
  }
  const auto paren = rest.find("（");
  if (paren != std::string::npos) rest = rest.substr(0, paren);
  return trim_spaces(rest);
}

std::vector<poem> read_poems(const std::string& content) {
  std::vector<poem> poems;
  poem current;
  bool in_body = false;
  auto flush = [&] {
    // A poem lacking a title, an author or any body line is dropped.
    if (!current.title.empty() && !current.author.empty() && !current.lines.empty()) {
      // A preface ("并序") comes before the first blank line of the body.
      if (current.title.find("并序") != std::string::npos) {
        for (std::size_t i = 0; i < current.lines.size(); ++i) {
          if (current.lines[i].empty()) {
            // Everything before the first blank line goes, but the blank line itself stays; with
            // no blank line, nothing is removed.
            current.lines.erase(current.lines.begin(),
                                current.lines.begin() + static_cast<std::ptrdiff_t>(i));
            break;
          }
        }
      }
      poems.push_back(std::move(current));
    }
    current = poem{};
    in_body = false;
  };
  std::istringstream in(content);
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string line = trim_spaces(strip_escapes(raw));
    if (line == "%") {
      flush();
    } else if (current.title.empty() && !in_body) {
      current.title = title_of(line);
    } else if (!in_body && line.starts_with("作者")) {
      current.author = author_of(line);
      in_body = true;
    } else if (in_body) {
      current.lines.push_back(line);
    }
  }
  flush();
  return poems;
}

std::vector<clause> clauses_of(const poem& p) {
  std::vector<clause> out;
  for (const std::string& line : p.lines) {
    const std::u32string text = decode_utf8(line);
    bool punctuated = false;
    for (char32_t c : text) punctuated = punctuated || is_clause_end(c) || is_sentence_end(c);
    if (!punctuated) continue;  // headings such as "其一"
    clause cur;
    for (char32_t c : text) {
      if (is_cjk(c)) {
        cur.text.push_back(c);
      } else if (is_clause_end(c) || is_sentence_end(c)) {
        // E.g. "床前明月光，疑是地上霜。" gives "床前明月光", not ending a sentence, and "疑是地上霜", ending one.
        cur.ends_sentence = is_sentence_end(c);
        if (!cur.text.empty()) out.push_back(cur);
        cur = clause{};
      }
    }
    if (!cur.text.empty()) out.push_back(cur);
    // The end of a line always ends a sentence, so no next-verse question pairs clauses across
    // body lines.
    if (!out.empty()) out.back().ends_sentence = true;
  }
  return out;
}

bool usable(const clause& c) { return c.text.size() >= 2 && c.text.size() <= 12; }

}  // namespace

std::vector<std::vector<question_row>> poetry_questions_by_poem(
    const std::filesystem::path& poems) {
  std::ifstream in(poems, std::ios::binary);
  // An unreadable file gives no poems.
  if (!in) return {};
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<question_row>> all;
  const std::string type = "诗词";
  for (const poem& p : read_poems(content)) {
    std::vector<question_row>& rows = all.emplace_back();
    const std::string source = p.author + "《" + p.title + "》";
    rows.push_back({"《" + p.title + "》的作者是？", p.author, "", type});
    const std::vector<clause> cs = clauses_of(p);
    for (std::size_t i = 0; i < cs.size(); ++i) {
      if (!usable(cs[i])) continue;
      const std::string verse = encode_utf8(cs[i].text);
      // Only clauses of 4 or more characters get a source question. E.g. the two clauses above
      // give the author question, two source questions, and one pair of next and previous
      // questions.
      if (cs[i].text.size() >= 4) rows.push_back({"“" + verse + "”出自哪首诗？", source, "", type});
      if (i + 1 < cs.size() && !cs[i].ends_sentence && usable(cs[i + 1])) {
        const std::string next = encode_utf8(cs[i + 1].text);
        rows.push_back({"“" + verse + "”的下一句是？", next, "", type});
        rows.push_back({"“" + next + "”的上一句是？", verse, "", type});
      }
    }
  }
  return all;
}

std::vector<question_row> poetry_questions(const std::filesystem::path& poems) {
  std::vector<question_row> rows;
  for (auto& poem : poetry_questions_by_poem(poems)) {
    rows.insert(rows.end(), std::make_move_iterator(poem.begin()),
                std::make_move_iterator(poem.end()));
  }
  return rows;
}

std::vector<question_row> poetry_questions_in(const std::filesystem::path& dir) {
  std::vector<question_row> rows;
  // A file missing from the folder adds nothing.
  for (const char* name : {"tang300", "song100"}) {
    auto more = poetry_questions(dir / name);
    rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
  }
  return rows;
}

}  // namespace chati::service
