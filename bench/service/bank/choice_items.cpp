#include "choice_items.h"

#include <algorithm>
#include <array>

#include "text/utf8.h"

using chati::service::decode_utf8;
using chati::service::encode_utf8;
using chati::service::question_row;

namespace {

std::string letter(std::size_t i) { return std::string(1, static_cast<char>('A' + i)); }

std::string full_width(const std::string& ascii) {
  std::u32string out;
  for (char c : ascii) out += static_cast<char32_t>(c >= '!' && c <= '~' ? c + 0xFEE0 : c);
  return encode_utf8(out);
}

}  // namespace

std::vector<std::string> choice_item_maker::wrong_options(const std::vector<std::string>& right, std::size_t n) {
  std::vector<std::string> out;
  const std::size_t length = right.empty() ? 0 : decode_utf8(right.front()).size();
  for (std::size_t tries = 0; out.size() < n && tries < 1000; ++tries) {
    const std::string& v = verses_[below(verses_.size())];
    // Same length as the right option most of the time, as exam writers do.
    if (tries < 500 && decode_utf8(v).size() != length) continue;
    if (std::find(right.begin(), right.end(), v) != right.end() || std::find(out.begin(), out.end(), v) != out.end()) continue;
    out.push_back(v);
  }
  return out;
}

choice_item choice_item_maker::shuffled(std::vector<std::string> right, std::vector<std::string> wrong, std::string kind) {
  choice_item item;
  item.kind = std::move(kind);
  item.options = right;
  item.options.insert(item.options.end(), wrong.begin(), wrong.end());
  std::shuffle(item.options.begin(), item.options.end(), rng_);
  for (std::size_t i = 0; i < item.options.size(); ++i) {
    if (std::find(right.begin(), right.end(), item.options[i]) != right.end()) item.letters += letter(i);
  }
  return item;
}

choice_item choice_item_maker::make_choice(question_row& row, const std::vector<std::string>& right, std::size_t wrong,
                                           std::string kind) {
  // The bank's order of the options, unrelated to the page's.
  std::vector<std::string> stored = right;
  const std::vector<std::string> others = wrong_options(right, wrong);
  stored.insert(stored.end(), others.begin(), others.end());
  std::shuffle(stored.begin(), stored.end(), rng_);
  std::string letters;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (std::find(right.begin(), right.end(), stored[i]) != right.end()) letters += letter(i);
  }
  const std::size_t layout = below(4);
  row.options.clear();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    switch (layout) {
      case 0: row.options += (i ? " " : "") + letter(i) + "." + stored[i]; break;
      case 1: row.options += (i ? "\n" : "") + letter(i) + "、" + stored[i]; break;
      case 2: row.options += (i ? "\n" : "") + stored[i]; break;  // a JSON array, as imported
      default: row.options += std::string(i ? "  " : "") + "(" + letter(i) + ") " + stored[i]; break;
    }
  }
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

choice_item choice_item_maker::unanswerable(const std::string& stem, const std::vector<std::string>& right,
                                            std::size_t wrong, std::string kind) {
  choice_item item = shuffled(right, wrong_options(right, wrong), std::move(kind));
  item.stem = stem;
  return item;
}

std::string choice_item_maker::paste(const std::string& noisy_stem, const choice_item& item) {
  static const std::array<const char*, 6> labels = {"【单选题】", "[多选题]", "（单选题）", "【选择题】", "单选题：", "[题型:多选]"};
  static const std::array<const char*, 5> blanks = {"", "（ ）", "(　　)", "（）", " ( ) "};
  static const std::array<const char*, 5> gaps = {" ", "", "\n", "\r\n", "  "};
  // The stem comes with the noise of a plain query already; the page adds the answer blank, a
  // score and a type label after it.
  static const std::array<const char*, 4> stem_labels = {"【单选题】", "【多选题】", "（单选题）", "[选择题]"};
  std::string out = noisy_stem;
  out += blanks[below(blanks.size())];
  if (chance(0.15)) out += "（" + std::to_string(1 + below(5)) + "分）";
  if (chance(0.15)) out += stem_labels[below(stem_labels.size())];

  const std::size_t layout = below(9);
  const bool own_lines = layout == 6 || chance(0.15);
  const bool glued = layout == 7;
  const std::string between = own_lines ? (chance(0.3) ? "\r\n" : "\n") : glued ? "" : gaps[below(2)] + std::string(chance(0.3) ? "  " : "");
  out += glued ? (chance(0.5) ? "" : " ") : own_lines ? "\n" : gaps[below(gaps.size())];
  // Another version of the paper: one wrong option replaced by another.
  std::vector<std::string> shown = item.options;
  if (chance(0.1)) {
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (item.letters.find(letter(i)) != std::string::npos) continue;
      shown[i] = wrong_options(item.options, 1).front();
      break;
    }
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    std::string text = shown[i];
    if (chance(0.08)) {
      // A typo in an option: one character replaced by a character of another verse.
      std::u32string t = decode_utf8(text);
      const std::u32string other = decode_utf8(verses_[below(verses_.size())]);
      if (!t.empty() && !other.empty()) t[below(t.size())] = other[below(other.size())];
      text = encode_utf8(t);
    }
    std::string mark;
    const std::string l = letter(i);
    switch (layout == 6 || layout == 7 ? below(6) : layout) {
      case 0: mark = l + (chance(0.5) ? "." : ". "); break;
      case 1: mark = l + "、"; break;
      case 2: mark = l + (chance(0.5) ? ":" : "："); break;
      case 3: mark = chance(0.5) ? "(" + l + ")" : "（" + l + "）"; break;
      case 4: mark = l + (chance(0.5) ? ")" : "）"); break;
      case 5: mark = full_width(l) + "．"; break;
      default: mark = l + "."; break;
    }
    if (i > 0) out += between;
    out += mark + text;
    if (!glued && chance(0.1)) out += chance(0.5) ? "；" : "。";
  }
  if (chance(0.15)) out += (chance(0.5) ? " " : "") + std::string("（") + std::to_string(1 + below(5)) + "分）";
  if (chance(0.05)) out += labels[below(labels.size())];
  return out;
}
