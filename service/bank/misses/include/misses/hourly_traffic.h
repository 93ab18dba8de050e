#pragma once

#include <cstdint>
#include <vector>

#include "store/traffic_store.h"

namespace chati::service {

// A server's students' queries by hour, counted in memory, which the miss writer keeps in the bank
// on its thread and at its period so that a restart finds the week again. Safe from any thread.
class hourly_traffic {
 public:
  virtual ~hourly_traffic() = default;
  // The hours with queries among those kept in memory, oldest first.
  virtual std::vector<traffic_hour> counted_hours(std::int64_t now_seconds) const = 0;
  // Adds hours read back from the bank to what is counted (those too old to be kept are left out).
  virtual void add_hours(const std::vector<traffic_hour>& hours, std::int64_t now_seconds) = 0;
};

}  // namespace chati::service
