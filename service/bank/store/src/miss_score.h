#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace chati::service {

// A nearest question's score as both banks' statements carry it: whole millionths (their
// parameters are text or whole numbers).
inline std::int64_t score_millionths(double score) {
  return std::llround(std::clamp(score, 0.0, 1.0) * 1e6);
}

}  // namespace chati::service
