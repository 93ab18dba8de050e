#pragma once

#include <random>
#include <string>
#include <vector>

#include "question/question.h"

// Choice questions for the quality benchmark, made from poetry questions: the bank's rows get
// options and letter or text answers, and queries paste them as exam pages show them.
struct choice_item {
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::size_t row = none;            // the bank row that answers it; none for unanswerable items
  std::string stem;                  // the question as the bank (or the student) has it
  std::vector<std::string> options;  // option texts, in the order the page shows them
  std::string letters;               // the right letters on that page
  std::string kind;
};

class choice_item_maker {
 public:
  // `verses`: lines of poems to draw wrong options from.
  choice_item_maker(unsigned seed, std::vector<std::string> verses)
      : rng_(seed), verses_(std::move(verses)) {}

  // Makes `row` a choice question whose right options are `right` (its answer, or several
  // verses), with `wrong` drawn from the verses: stored options in one of the bank layouts and the
  // answer stored as text or as letters. Returns the item with the options shuffled for the page.
  choice_item make_choice(chati::service::question_row& row, const std::vector<std::string>& right,
                          std::size_t wrong, std::string kind);
  // A choice question not in the bank: `stem` with `right` and `wrong` options.
  choice_item unanswerable(const std::string& stem, const std::vector<std::string>& right,
                           std::size_t wrong, std::string kind);

  // The item as a student pastes it: the stem (already noisy) and the options in one of the
  // page layouts, with labels, numbers, scores, line breaks, now and then a typo in an option and
  // the page's answer and score lines after the options. `paste_kind` tells the layout.
  std::string paste(const std::string& noisy_stem, const choice_item& item,
                    std::string& paste_kind);

  std::vector<std::string> wrong_options(const std::vector<std::string>& right, std::size_t n);
  std::mt19937& rng() { return rng_; }

 private:
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  std::size_t below(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  choice_item shuffled(std::vector<std::string> right, std::vector<std::string> wrong,
                       std::string kind);

  std::mt19937 rng_;
  std::vector<std::string> verses_;
};
