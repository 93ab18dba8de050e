#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/properties.h"

namespace runtime {

enum class setting_type { integer, text };

// A name the form data may write instead of an integer setting's number ("fixed" for 2).
struct named_value {
  std::string_view name;
  std::int64_t value;
};

// A setting as stored in a form description: integers parsed, texts as UTF-8.
struct setting_value {
  property_index index = 0;
  std::variant<std::int64_t, std::string> value;
};

// Parses `text` as a setting of `type`: integers in decimal, 0x hex or as one of `names`.
// Returns false when it cannot be read.
bool parse_setting(property_index index, setting_type type, std::span<const named_value> names,
                   std::string_view text, setting_value& out);

}  // namespace runtime
