#pragma once

#include <string>

#include "question/question_index.h"

namespace chati::service {

// The answer of a match as a student reads it: an answer stored as option letters with the texts
// of those options ("B. 太平洋", "A. 北京；C. 上海"), any other answer as stored.
std::string readable_answer(const match& m);

}  // namespace chati::service
