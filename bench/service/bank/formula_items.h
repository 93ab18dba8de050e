#pragma once

#include <random>
#include <string>

#include "subject_set.h"

// Mathematics questions worded alike but for their numbers (a template filled with coefficients,
// hundreds of questions for some templates), stored in the notation of typeset exam papers (x²,
// x₁, −, ×, ÷, ≤, ½, ％, full-width brackets and commas). Queries type a stored question as
// students do, in ASCII ("x^2" or "x2", "x1", "-", "*", "/", "<=", "1/2", half-width punctuation,
// spaces dropped or added), with labels, numbers and scores; and questions with numbers no stored
// question has (a number changed, a sign turned, a term dropped or one added), typed the same way.
subject_set formula_items(unsigned seed, std::size_t queries);

// `text` as a student types it on a keyboard without a formula editor.
std::string typed_in_ascii(const std::string& text, std::mt19937& rng);
