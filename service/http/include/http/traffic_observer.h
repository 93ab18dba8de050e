#pragma once

#include <chrono>
#include <cstdint>

namespace chati::service {

// Told of the students' queries as they are answered, on the event loop that answered them: must
// not block (a few relaxed atomics). The console's traffic plots are one.
class traffic_observer {
 public:
  virtual ~traffic_observer() = default;

  // A query and what it came to: an answer, or nothing found.
  virtual void count_query(bool answered, std::int64_t now_seconds) = 0;
  // The time a query's answer took, from its header to the answer sent.
  virtual void count_duration(std::chrono::nanoseconds took, std::int64_t now_seconds) = 0;
};

}  // namespace chati::service
