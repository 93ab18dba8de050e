#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "store/miss_store.h"

namespace chati::service {

// A nearest question's score as both banks' statements carry it: whole millionths (their
// parameters are text or whole numbers).
inline std::int64_t score_millionths(double score) {
  return std::llround(std::clamp(score, 0.0, 1.0) * 1e6);
}

// How many of `rows` kept misses taking `bytes` to drop so that the rest is within `bounds`, with
// a tenth of them to spare: none while within them.
inline std::int64_t misses_over(const miss_bounds& bounds, std::int64_t rows, std::int64_t bytes) {
  const auto max_rows = static_cast<std::int64_t>(std::min<std::size_t>(bounds.rows, INT64_MAX));
  const auto max_bytes = static_cast<double>(bounds.bytes);
  std::int64_t drop = 0;
  if (rows > max_rows) drop = rows - (max_rows - max_rows / 10);
  if (static_cast<double>(bytes) > max_bytes && bytes > 0) {
    const double keep = 0.9 * max_bytes / static_cast<double>(bytes);
    drop = std::max(drop,
                    static_cast<std::int64_t>(std::ceil(static_cast<double>(rows) * (1 - keep))));
  }
  return std::clamp<std::int64_t>(drop, 0, rows);
}

}  // namespace chati::service
