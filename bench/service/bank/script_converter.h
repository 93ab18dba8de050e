#pragma once

#include <memory>
#include <random>
#include <string>

namespace opencc {
class SimpleConverter;
}

// Real text in the scripts banks and students use, by OpenCC's phrase conversion: a bank kept in
// traditional characters (converted from the corpus) or in simplified ones (the corpus as it is),
// and queries typed in the other script: simplified, or the traditional of Taiwan or Hong Kong.
class script_converter {
 public:
  explicit script_converter(bool traditional_bank);
  ~script_converter();

  // The corpus's (simplified) text as the bank holds it.
  std::string to_bank(const std::string& simplified) const;
  // Bank text as a student using the other script types it.
  std::string to_other(const std::string& bank_text, std::mt19937& rng) const;

 private:
  bool traditional_bank_;
  std::unique_ptr<opencc::SimpleConverter> to_traditional_, to_taiwan_, to_hong_kong_,
      to_simplified_;
};
