#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace chati::service {

// The questions an import-format file lists (its text; the answer column optional), by the keys
// misses are kept under; its bad rows as "LINE: reason", or in `error` why it cannot be read.
struct listed_questions {
  std::vector<std::string> keys;
  std::vector<std::string> problems;
  std::string error;
};
listed_questions questions_listed_in(std::string_view file_text);

}  // namespace chati::service
