#pragma once

#include <string>
#include <string_view>

namespace chati::service {

// One question as stored in the bank. Texts are UTF-8, trimmed.
struct question_row {
  std::string question;
  std::string answer;
  std::string options;
  std::string type;
};

// A question as read from the bank, valid while it is being read.
struct question_view {
  std::string_view question;
  std::string_view answer;
  std::string_view options;
  std::string_view type;
};

}  // namespace chati::service
