#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/bank_store.h"

namespace chati::service {

// How long the bank's change log keeps an entry. A server that could not read its bank for
// longer than this reads it whole again; a week covers a long weekend's outage, while the log
// stays near the size of one week's edits.
inline constexpr std::chrono::seconds change_log_retention = std::chrono::days(7);

// What a reader throws when it is asked for changes after `position` but the log was trimmed
// through `trimmed`.
inline change_log_gap trimmed_change_log(std::string_view bank, std::int64_t position,
                                         std::int64_t trimmed) {
  return change_log_gap("bank " + std::string(bank) +
                        ": the change log no longer holds the changes after position " +
                        std::to_string(position) + " (trimmed through " + std::to_string(trimmed) +
                        "); read the bank whole again");
}

}  // namespace chati::service
