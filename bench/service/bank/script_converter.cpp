#include "script_converter.h"

#include <SimpleConverter.hpp>

script_converter::script_converter(bool traditional_bank)
    : traditional_bank_(traditional_bank),
      to_traditional_(std::make_unique<opencc::SimpleConverter>("s2t.json")),
      to_taiwan_(std::make_unique<opencc::SimpleConverter>("s2tw.json")),
      to_hong_kong_(std::make_unique<opencc::SimpleConverter>("s2hk.json")),
      to_simplified_(std::make_unique<opencc::SimpleConverter>("t2s.json")) {}

script_converter::~script_converter() = default;

std::string script_converter::to_bank(const std::string& simplified) const {
  return traditional_bank_ ? to_traditional_->Convert(simplified) : simplified;
}

std::string script_converter::to_other(const std::string& bank_text, std::mt19937& rng) const {
  if (traditional_bank_) return to_simplified_->Convert(bank_text);
  switch (rng() % 3) {
    case 0: return to_traditional_->Convert(bank_text);
    case 1: return to_taiwan_->Convert(bank_text);
    default: return to_hong_kong_->Convert(bank_text);
  }
}
