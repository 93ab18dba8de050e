#pragma once

#include <map>
#include <string>
#include <string_view>

namespace chati::service {

// The fields of an application/x-www-form-urlencoded body (or a query string): '+' is a space,
// %XX a byte; a name given twice keeps its first value.
std::map<std::string, std::string> form_fields(std::string_view encoded);

// The value of a cookie in a Cookie header, or "" when it has none of that name.
std::string cookie_value(std::string_view header, std::string_view name);

}  // namespace chati::service
