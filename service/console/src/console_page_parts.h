#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/operator_store.h"

namespace chati::service {

// What every page of a signed-in operator shows around its own part: the title, the menu, the
// operator's name and the logout button (a form carrying the session's CSRF token).
struct console_frame {
  std::string_view operator_name;
  std::string_view csrf_token;
  std::string_view notice;  // a line on top after a change ("已保存"), empty for none
};

// The pieces the console's pages are made of. Texts given as `body` are HTML already; every other
// text is escaped here.

// A whole page: the head with the console's style, then `body`.
std::string document(std::string_view title, std::string_view body);
// A page of a signed-in operator: the frame around `body`, with the menu entry `here` marked.
std::string framed(std::string_view here, std::string_view title, const console_frame& frame,
                   std::string_view body);
// A time in the server's local time zone (TZ, or `serve --time-zone`), in a strftime format.
std::string local_time(std::int64_t seconds, const char* format);
// That zone as each page names it once: "Asia/Shanghai (UTC+08:00)".
std::string time_zone_name();
std::string percent_text(double value);  // a share in [0, 1] as "42%"
// Links to the previous and next page of a list at `path`.
std::string pager(std::string_view path, std::size_t page, bool has_next);
// Audit entries as a table (time, operator, action, before, after), or `empty` in its one row.
std::string audit_table(std::string_view id, const std::vector<audit_entry>& entries,
                        std::string_view empty);
// A hidden form field.
std::string hidden(std::string_view name, std::string_view value);

}  // namespace chati::service
