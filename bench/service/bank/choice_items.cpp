/*
 * Turns poetry bank rows into choice questions and renders them as a student would paste them from
 * an exam page. make_choice rewrites a question_row's options and answer in one of the bank's
 * stored forms, then calls shuffled to give the page its own option order and right letters;
 * unanswerable builds such a page item without any row. paste takes an item and an already noisy
 * stem and adds blanks, scores, labels, letter marks, separators, now and then a swapped option or
 * a typo, and page residue lines. All choices come from the single rng_, so the seed and the order
 * of calls fix every output.
 */
#include "choice_items.h"

#include <algorithm>
#include <array>

#include "text/utf8.h"

using chati::service::decode_utf8;
using chati::service::encode_utf8;
using chati::service::question_row;

namespace {

// Index 0 gives "A" and 3 gives "D"; beyond 25 the result is no longer a letter.
std::string letter(std::size_t i) { return std::string(1, static_cast<char>('A' + i)); }

// Adding 0xFEE0 moves printable ASCII '!'..'~' to its full-width form, e.g. 'A' (U+0041) becomes
// U+FF21; any other char, such as a space, passes through unchanged.
std::string full_width(const std::string& ascii) {
  std::u32string out;
  for (char c : ascii) out += static_cast<char32_t>(c >= '!' && c <= '~' ? c + 0xFEE0 : c);
  return encode_utf8(out);
}

}  // namespace

// Draws at most 1000 random verses: the first 500 must match the code-point length of the first
// right option, and later draws take any length. Verses already among the right options or already
// chosen are skipped, so with few verses the result can hold fewer than n options.
std::vector<std::string> choice_item_maker::wrong_options(const std::vector<std::string>& right,
                                                          std::size_t n) {
  std::vector<std::string> out;
  const std::size_t length = right.empty() ? 0 : decode_utf8(right.front()).size();
  for (std::size_t tries = 0; out.size() < n && tries < 1000; ++tries) {
    const std::string& v = verses_[below(verses_.size())];
    // Same length as the right option most of the time, as exam writers do.
    if (tries < 500 && decode_utf8(v).size() != length) continue;
    if (std::find(right.begin(), right.end(), v) != right.end() ||
        std::find(out.begin(), out.end(), v) != out.end())
      continue;
    out.push_back(v);
  }
  return out;
}

// Right letters follow the page order after the shuffle, e.g. right {x}, wrong {y, z, w} shuffled
// to y, w, x, z gives letters "C".
choice_item choice_item_maker::shuffled(std::vector<std::string> right,
                                        std::vector<std::string> wrong, std::string kind) {
  choice_item item;
  item.kind = std::move(kind);
  item.options = right;
  item.options.insert(item.options.end(), wrong.begin(), wrong.end());
  std::shuffle(item.options.begin(), item.options.end(), rng_);
  for (std::size_t i = 0; i < item.options.size(); ++i) {
    if (std::find(right.begin(), right.end(), item.options[i]) != right.end())
      item.letters += letter(i);
  }
  return item;
}

// Two independent orders are made here: the stored order, which sets the bank row's options and
// letter answer, and the page order from shuffled, which sets the returned item's letters, so the
// two sets of letters usually differ.
choice_item choice_item_maker::make_choice(question_row& row, const std::vector<std::string>& right,
                                           std::size_t wrong, std::string kind) {
  // The bank's order of the options, unrelated to the page's.
  std::vector<std::string> stored = right;
  const std::vector<std::string> others = wrong_options(right, wrong);
  stored.insert(stored.end(), others.begin(), others.end());
  std::shuffle(stored.begin(), stored.end(), rng_);
  std::string letters;
  // Bank letters, e.g. right options landing at stored positions 0 and 2 give "AC".
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (std::find(right.begin(), right.end(), stored[i]) != right.end()) letters += letter(i);
  }
  // One of four stored layouts: "A.x B.y" on one line, "A、x" on separate lines, bare texts one per
  // line, or "(A) x" joined by two spaces.
  const std::size_t layout = below(4);
  row.options.clear();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    switch (layout) {
      case 0: row.options += (i ? " " : "") + letter(i) + "." + stored[i]; break;
      case 1: row.options += (i ? "\n" : "") + letter(i) + "、" + stored[i]; break;
      case 2: row.options += (i ? "\n" : "") + stored[i]; break;  // a JSON array, as imported
      default:
        row.options += std::string(i ? "  " : "") + "(" + letter(i) + ") " + stored[i];
        break;
    }
  }
  // Half the rows store the bank letters, as "AC", "A、C" or "A,C"; the other half store the right
  // texts joined by "、". The suffix is added to kind before it is moved into the item.
  if (chance(0.5)) {
    row.answer.clear();
    const std::size_t form = below(3);
    for (std::size_t i = 0; i < letters.size(); ++i) {
      if (i > 0 && form == 1) row.answer += "、";
      if (i > 0 && form == 2) row.answer += ",";
      row.answer += letters[i];
    }
    kind += "/letters";
  } else {
    row.answer.clear();
    for (std::size_t i = 0; i < right.size(); ++i) row.answer += (i ? "、" : "") + right[i];
    kind += "/text";
  }
  choice_item item = shuffled(right, others, std::move(kind));
  item.stem = row.question;
  return item;
}

choice_item choice_item_maker::unanswerable(const std::string& stem,
                                            const std::vector<std::string>& right,
                                            std::size_t wrong, std::string kind) {
  // The item keeps row == none, since no bank row answers it.
  choice_item item = shuffled(right, wrong_options(right, wrong), std::move(kind));
  item.stem = stem;
  return item;
}

std::string choice_item_maker::paste(const std::string& noisy_stem, const choice_item& item,
                                     std::string& paste_kind) {
  static const std::array<const char*, 6> labels = {"【单选题】", "[多选题]", "（单选题）",
                                                    "【选择题】", "单选题：", "[题型:多选]"};
  static const std::array<const char*, 5> blanks = {"", "（ ）", "(　　)", "（）", " ( ) "};
  static const std::array<const char*, 5> gaps = {" ", "", "\n", "\r\n", "  "};
  // The stem comes with the noise of a plain query already; the page adds the answer blank, a
  // score and a type label after it.
  static const std::array<const char*, 4> stem_labels = {"【单选题】", "【多选题】", "（单选题）",
                                                         "[选择题]"};
  // Order matters: stem, blank, optional score and type label, gap, options, optional trailing
  // score and label, then optional page residue.
  std::string out = noisy_stem;
  out += blanks[below(blanks.size())];
  if (chance(0.15)) out += "（" + std::to_string(1 + below(5)) + "分）";
  if (chance(0.15)) out += stem_labels[below(stem_labels.size())];

  // Layouts 0-5 and 8 mark letters, 6 puts options on lines of their own, 7 glues them together,
  // 9 letters them in lowercase, 10 puts tabs between them, 11 puts each letter alone on its line.
  static const std::array<const char*, 12> layout_names = {
      "A.x",       "A、x",  "A:x", "(A)x",      "A)x",  "Ａ．x",
      "own lines", "glued", "A.x", "lowercase", "tabs", "letter alone on its line"};
  const std::size_t layout = below(layout_names.size());
  paste_kind = layout_names[layout];
  // Layouts 6 and 11 always put options on their own lines, and layouts 0 to 8 do so 15% of the
  // time. own_lines is tested first in `between`, so layout 7 can get line breaks between options
  // even though glued is set.
  const bool own_lines = layout == 6 || layout == 11 || (layout < 9 && chance(0.15));
  const bool glued = layout == 7;
  const std::string between = own_lines ? (chance(0.3) ? "\r\n" : "\n")
                              : glued   ? ""
                              : layout == 10
                                  ? std::string(chance(0.5) ? "\t" : "\t\t")
                                  : gaps[below(2)] + std::string(chance(0.3) ? "  " : "");
  // The separator between the stem and the first option, chosen separately from the one between
  // options.
  out += glued          ? (chance(0.5) ? "" : " ")
         : own_lines    ? "\n"
         : layout == 10 ? "\t"
                        : gaps[below(gaps.size())];
  // Another version of the paper: one wrong option replaced by another.
  std::vector<std::string> shown = item.options;
  // Not on true/false pages, whose options are always the same two words.
  const bool true_false =
      shown.size() == 2 && decode_utf8(shown[0]).size() <= 2 && decode_utf8(shown[1]).size() <= 2;
  // Replaces the first option whose page letter is not a right letter with a verse that is not
  // among the item's options; the right letters stay valid.
  if (!true_false && chance(0.1)) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (item.letters.find(letter(i)) != std::string::npos) continue;
      shown[i] = wrong_options(item.options, 1).front();
      break;
    }
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    std::string text = shown[i];
    // The typo is skipped on true/false pages so their two fixed words stay intact.
    if (!true_false && chance(0.08)) {
      // A typo in an option: one character replaced by a character of another verse.
      std::u32string t = decode_utf8(text);
      const std::u32string other = decode_utf8(verses_[below(verses_.size())]);
      if (!t.empty() && !other.empty()) t[below(t.size())] = other[below(other.size())];
      text = encode_utf8(t);
    }
    std::string mark;
    const std::string l = letter(i);
    const std::string lower(1, static_cast<char>('a' + i));
    // Layouts 6 and 7 borrow a random mark style from cases 0 to 5; layout 8 falls to the default
    // "A.".
    switch (layout == 6 || layout == 7 ? below(6) : layout) {
      case 0: mark = l + (chance(0.5) ? "." : ". "); break;
      case 9:
        mark = chance(0.4) ? lower + "." : chance(0.5) ? lower + "、" : "(" + lower + ")";
        break;
      case 10: mark = chance(0.5) ? l + "." : l + "\t"; break;
      case 11: mark = l + (chance(0.3) ? "\r\n" : "\n"); break;
      case 1: mark = l + "、"; break;
      case 2: mark = l + (chance(0.5) ? ":" : "："); break;
      case 3: mark = chance(0.5) ? "(" + l + ")" : "（" + l + "）"; break;
      case 4: mark = l + (chance(0.5) ? ")" : "）"); break;
      case 5: mark = full_width(l) + "．"; break;
      default: mark = l + "."; break;
    }
    if (i > 0) out += between;
    out += mark + text;
    // Not on glued layouts, where trailing punctuation would merge into the next option's mark.
    if (!glued && chance(0.1)) out += chance(0.5) ? "；" : "。";
  }
  if (chance(0.15))
    out += (chance(0.5) ? " " : "") + std::string("（") + std::to_string(1 + below(5)) + "分）";
  if (chance(0.05)) out += labels[below(labels.size())];
  // The page's own lines after the options: the student's answer, the score, the right answer and
  // its analysis, some with their values, some empty.
  if (chance(0.35)) {
    paste_kind += " + page residue";
    // Random letter, not necessarily a right one, as a student's own wrong answer would be.
    const std::string some_letter = letter(below(shown.size()));
    static const std::array<const char*, 5> seps = {" ", "\n", "  ", "\r\n", ""};
    const std::string sep = seps[below(seps.size())];
    switch (below(6)) {
      case 0: out += sep + "我的答案：" + some_letter + " 得分：0.0分"; break;
      // Half the time the right-answer line is left empty after its label.
      case 1: out += sep + "正确答案：" + (chance(0.5) ? item.letters : std::string()); break;
      case 2:
        out += sep + "我的答案：" + some_letter + "\n正确答案：" + item.letters + "\n答案解析：" +
               shown[below(shown.size())];
        break;
      case 3:
        out += sep + "参考答案：" + std::string(chance(0.5) ? "" : item.letters) +
               (chance(0.5) ? " 分值：2分" : "");
        break;
      case 4: out += sep + "【解析】" + std::string(chance(0.5) ? "略" : "见教材"); break;
      default: out += sep + "得分：" + std::to_string(below(3)) + "分\n解析："; break;
    }
  }
  return out;
}
