#pragma once

#include <string>
#include <string_view>

namespace chati::service::testing {

// Every byte as %XX: a way to send any bytes in a query, exactly as given.
std::string percent_encode_all(std::string_view bytes);

}  // namespace chati::service::testing
