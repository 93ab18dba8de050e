/*
 * Builds an English fill-in-the-blank bench set from quotation files whose records are separated
 * by "%" lines. quotations keeps plain, letter-heavy one-paragraph records, blanked turns each
 * into a question and answer, and noisy distorts a question the way a student might paste it.
 * english_items merges the collections, sorts and dedups them, shuffles them, and holds out the
 * first tenth as questions absent from the bank. Every fourth query comes from a held-out
 * quotation and is expected to match no row. One seeded mt19937 threads through every step, so the
 * same seed and files give the same set.
 */
#include "english_items.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <random>
#include <set>

#include "text/utf8.h"

using chati::service::decode_utf8;
using chati::service::encode_utf8;

namespace {

// ASCII letters only: digits, apostrophes and everything else split words in words_of.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Quotations of one paragraph, of 60 to 300 characters of plain ASCII, on one line.
std::vector<std::string> quotations(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  std::string line, record;
  // Judges the gathered record and always clears it. A record passes only if every character is
  // printable ASCII, it has 60 to 300 characters and letters make up at least 70% of it: 100
  // characters need 70 letters.
  auto flush = [&] {
    const bool plain =
        std::all_of(record.begin(), record.end(), [](char c) { return c >= ' ' && c <= '~'; });
    const std::size_t letters = std::count_if(record.begin(), record.end(), is_letter);
    if (plain && record.size() >= 60 && record.size() <= 300 && letters * 10 >= record.size() * 7)
      out.push_back(record);
    record.clear();
  };
  while (std::getline(in, line)) {
    if (line == "%") {
      flush();
      continue;
    }
    // Attributions ("-- Mark Twain") are not part of the quotation.
    const std::size_t solid = line.find_first_not_of(" \t");
    // Blank lines are skipped as well, so they do not end a record; only "%" does.
    if (solid == std::string::npos || line.compare(solid, 3, "-- ") == 0) continue;
    // Lines of one record are joined with a single space, with their leading indentation dropped.
    if (!record.empty()) record += ' ';
    record += line.substr(solid);
  }
  // The last record may have no closing "%".
  flush();
  return out;
}

// A word as a position and length in its string, so callers can cut it out or splice into it.
struct word {
  std::size_t at, size;
};

// Maximal runs of ASCII letters in order, so "don't" gives "don" and "t".
std::vector<word> words_of(const std::string& s) {
  std::vector<word> out;
  for (std::size_t i = 0; i < s.size();) {
    if (!is_letter(s[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < s.size() && is_letter(s[i])) ++i;
    out.push_back({start, i - start});
  }
  return out;
}

// One frame is picked at random; the empty one leaves the bare quotation.
const std::array<const char*, 5> frames = {"Fill in the blank: ", "Complete the sentence: ", "",
                                           "Which word completes the quotation? ",
                                           "Supply the missing word: "};

// The quotation with one of its longer words left blank.
bool blanked(const std::string& quote, std::mt19937& rng, std::string& question,
             std::string& answer) {
  // Only words of five letters or more are blanked, and a quotation without any yields no
  // question.
  std::vector<word> long_words;
  for (const word& w : words_of(quote)) {
    if (w.size >= 5) long_words.push_back(w);
  }
  if (long_words.empty()) return false;
  const word w = long_words[rng() % long_words.size()];
  answer = quote.substr(w.at, w.size);
  // The blank is six underscores whatever the word's length: blanking "flies" in "Time flies"
  // gives the frame, then "Time ______".
  question = frames[rng() % frames.size()] + quote.substr(0, w.at) + "______" +
             quote.substr(w.at + w.size);
  return true;
}

bool chance(std::mt19937& rng, double p) {
  return std::uniform_real_distribution<double>(0, 1)(rng) < p;
}

// One typo in a word: a letter changed, two swapped, one dropped or one doubled.
void typo(std::string& s, std::mt19937& rng) {
  // Only words of three letters or more are used, so a position strictly between the first and
  // last letter always exists.
  std::vector<word> ws;
  for (const word& w : words_of(s)) {
    if (w.size >= 3) ws.push_back(w);
  }
  if (ws.empty()) return;
  const word w = ws[rng() % ws.size()];
  // For a five-letter word at 0, i is 1 to 3. The first letter is never changed, and a swap at 3
  // reaches the last letter at most.
  const std::size_t i = w.at + 1 + rng() % (w.size - 2);
  switch (rng() % 4) {
    // The replacement letter is always lowercase.
    case 0: s[i] = static_cast<char>('a' + rng() % 26); break;
    case 1: std::swap(s[i], s[i + 1]); break;
    case 2: s.erase(i, 1); break;
    default: s.insert(i, 1, s[i]); break;
  }
}

// What a student adds to a paste, as the kinds it was given.
std::string noisy(std::string s, std::mt19937& rng, std::string& kind) {
  // A single draw picks at most one hard change: below 0.3 a typo, from 0.3 to 0.55 a truncation,
  // otherwise none.
  const double hard = std::uniform_real_distribution<double>(0, 1)(rng);
  if (hard < 0.3) {
    typo(s, rng);
    kind = "english: a typo";
    // A second typo is possible only in questions over 150 characters.
    if (s.size() > 150 && chance(rng, 0.3)) {
      typo(s, rng);
      kind = "english: two typos";
    }
  } else if (hard < 0.55) {
    // The first two thirds of its words.
    const std::vector<word> ws = words_of(s);
    // Words here include the frame's words. With 9 words, index 5 is the last one kept, so 6
    // remain and the text ends right after it, dropping trailing punctuation. At least one word
    // always stays.
    const word last = ws[std::max<std::size_t>(1, ws.size() * 2 / 3) - 1];
    s.resize(last.at + last.size);
    kind = "english: first two thirds pasted";
  } else {
    kind = "english: exact";
  }
  // The soft changes below can stack on any hard change, and each appends its name to kind.
  if (chance(rng, 0.3)) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    kind += ", lowercase";
  }
  if (chance(rng, 0.25)) {
    // Spaces doubled, or dropped after punctuation.
    std::string spaced;
    const bool doubled = chance(rng, 0.5);
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == ' ' && doubled && chance(rng, 0.3)) spaced += ' ';
      // In dropping mode a space is removed only when it follows a comma or a full stop.
      if (s[i] == ' ' && !doubled && i > 0 && (s[i - 1] == ',' || s[i - 1] == '.')) continue;
      spaced += s[i];
    }
    s = spaced;
    kind += ", spacing";
  }
  if (chance(rng, 0.2)) {
    // A Chinese input method left on: full-width letters and punctuation.
    std::u32string wide = decode_utf8(s);
    for (char32_t& c : wide) {
      // Visible ASCII moves to the full-width block by adding 0xFEE0, so 'A' (0x41) becomes
      // 0xFF21; spaces stay as they are.
      if (c > U' ' && c <= U'~') c += 0xFEE0;
    }
    s = encode_utf8(wide);
    kind += ", full width";
  }
  return s;
}

}  // namespace

// A file that fails to open contributes no quotations, because getline fails at once and the empty
// record is rejected.
subject_set english_items(const std::filesystem::path& dir, unsigned seed, std::size_t queries) {
  std::mt19937 rng(seed);
  std::vector<std::string> quotes;
  for (const char* name : {"fortunes", "wisdom", "literature", "people", "politics", "science",
                           "education", "work", "humorists", "love", "men-women", "platitudes"}) {
    for (std::string& q : quotations(dir / name)) quotes.push_back(std::move(q));
  }
  // Sorting before unique removes quotations repeated across collections. The shuffle after it
  // makes the held-out tenth a seeded random choice.
  std::sort(quotes.begin(), quotes.end());
  quotes.erase(std::unique(quotes.begin(), quotes.end()), quotes.end());
  std::shuffle(quotes.begin(), quotes.end(), rng);
  subject_set set;
  if (quotes.empty()) return set;
  // For example, 1234 quotations hold out 123. A quotation that cannot be blanked is skipped
  // whether or not it is held out.
  const std::size_t held_out = quotes.size() / 10;
  std::vector<std::string> absent;
  for (std::size_t i = 0; i < quotes.size(); ++i) {
    std::string question, answer;
    if (!blanked(quotes[i], rng, question, answer)) continue;
    if (i < held_out) {
      absent.push_back(question);
    } else {
      // Each row holds the question, the blanked word as its answer, an empty third field and the
      // type label.
      set.rows.push_back({question, answer, "", "填空题"});
    }
  }
  for (std::size_t k = 0; k < queries; ++k) {
    std::string kind;
    // Queries k = 3, 7, 11 and so on come from held-out questions and expect no row; the others
    // record the row they were made from.
    if (k % 4 == 3) {
      std::string text = noisy(absent[rng() % absent.size()], rng, kind);
      // The absent kinds are told by what they are, not by their noise.
      set.queries.push_back({text, subject_query::none, "english: not in the bank"});
    } else {
      const std::size_t row = rng() % set.rows.size();
      std::string text = noisy(set.rows[row].question, rng, kind);
      set.queries.push_back({text, row, kind});
    }
  }
  return set;
}
