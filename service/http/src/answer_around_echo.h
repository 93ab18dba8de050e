#pragma once

#include <string>

namespace chati::service {

// A rendered answer with a gap where the question is echoed as it was asked. Everything around
// the gap depends only on the lookup's result, so it can be kept and reused when the same
// question comes again in other words.
struct answer_around_echo {
  std::string before;
  std::string after;
};

}  // namespace chati::service
