#include "script_fold.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <DictEntry.hpp>
#include <Lexicon.hpp>
#include <MarisaDict.hpp>

#include "text/utf8.h"

namespace chati::service {
namespace {

// Dictionaries read, in this order: the Taiwan and Hong Kong variant forms as the standard
// traditional ones, then traditional characters as simplified ones.
constexpr const char* variant_dictionaries[] = {"TWVariantsRev.ocd2", "HKVariantsRev.ocd2"};
constexpr const char* traditional_dictionary = "TSCharacters.ocd2";

// The one character of a UTF-8 text, or 0 when it holds more or less than one.
char32_t single_character(const std::string& utf8) {
  const utf8_sequence s = decode_utf8_at(utf8, 0);
  return s.length != 0 && s.length == utf8.size() ? s.code_point : 0;
}

using pairs = std::vector<std::pair<char32_t, char32_t>>;

// The single-character entries of a dictionary, each with its first (most common) value.
pairs read_dictionary(const std::string& name) {
  const std::string path = std::string(CHATI_OPENCC_DATA_DIR) + "/" + name;
  const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file)
    throw std::runtime_error("cannot read OpenCC's dictionary " + path +
                             " (install libopencc-data)");
  pairs out;
  try {
    const opencc::LexiconPtr lexicon = opencc::MarisaDict::NewFromFile(file.get())->GetLexicon();
    for (const auto& entry : *lexicon) {
      const char32_t from = single_character(entry->Key());
      const char32_t to = single_character(entry->GetDefault());
      if (from != 0 && to != 0 && from != to) out.emplace_back(from, to);
    }
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot read OpenCC's dictionary " + path + ": " + e.what());
  }
  return out;
}

class fold_table {
 public:
  fold_table() : bmp_(0x10000) {
    for (std::size_t c = 0; c < bmp_.size(); ++c) bmp_[c] = static_cast<char32_t>(c);
    pairs variants;
    for (const char* name : variant_dictionaries) {
      pairs more = read_dictionary(name);
      variants.insert(variants.end(), more.begin(), more.end());
    }
    const pairs traditional = read_dictionary(traditional_dictionary);
    // A character that is the simplified form of another stays as it is, though a dictionary
    // also lists it as a rare or regional form of a third ("么" of "麼" is not folded to "幺").
    std::set<char32_t> simplified;
    for (const auto& [from, to] : traditional) simplified.insert(to);
    for (const auto& [from, to] : traditional) {
      if (!simplified.count(from)) set(from, to);
    }
    // A variant folds to what its standard form folds to.
    for (const auto& [from, to] : variants) {
      if (!simplified.count(from)) set(from, get(to));
    }
  }

  char32_t get(char32_t c) const {
    if (c < bmp_.size()) return bmp_[c];
    const auto at = beyond_bmp_.find(c);
    return at != beyond_bmp_.end() ? at->second : c;
  }

 private:
  void set(char32_t from, char32_t to) {
    if (from < bmp_.size()) {
      bmp_[from] = to;
    } else {
      beyond_bmp_[from] = to;
    }
  }

  std::vector<char32_t> bmp_;                // indexed by code point
  std::map<char32_t, char32_t> beyond_bmp_;  // few, and seldom asked for
};

}  // namespace

char32_t fold_script(char32_t c) {
  // Below the CJK ideographs nothing is folded: most text of a query never reaches the table.
  if (c < 0x3400) return c;
  static const fold_table table;
  return table.get(c);
}

}  // namespace chati::service
