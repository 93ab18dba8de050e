#pragma once

#include <string>
#include <vector>

#include "question/question.h"

// Questions of a subject for the quality benchmark, and what students type for them.
struct subject_query {
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
  std::string text;
  std::size_t row = none;  // into subject_set::rows; none for a question the bank does not hold
  std::string kind;        // reported apart, e.g. "formula: ASCII"
};

struct subject_set {
  std::vector<chati::service::question_row> rows;  // for the bank
  std::vector<subject_query> queries;
};
