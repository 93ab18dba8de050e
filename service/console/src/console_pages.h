#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/traffic_history.h"
#include "console_page_parts.h"
#include "question/question_index.h"
#include "store/miss_store.h"
#include "store/operator_store.h"

namespace chati::service {

// The console's pages, in Chinese, rendered on the server: no script, no external asset, SVG
// plots. Everything that comes from the bank, the misses or an operator is escaped.

// The sign-in form, carrying `token` (the sign-in cookie's, so that another site cannot sign an
// operator in); `message` says why a previous try failed (empty: none).
std::string login_page(std::string_view token, std::string_view message);

struct overview_figures {
  std::size_t questions = 0;
  bank_status bank;
  double cache_hit_rate = 0;  // in [0, 1]; 0 before any query
  std::string server_name;    // whose traffic the plots show
  std::vector<traffic_point> by_minute, by_hour;
  std::vector<miss_entry> top_misses;
};
std::string overview_page(const console_frame& frame, const overview_figures& figures);

// A page of misses, most asked first, each with a form to answer it in place and one to dismiss it.
std::string misses_page(const console_frame& frame, const std::vector<miss_entry>& misses,
                        std::size_t page, bool has_next);

std::string audit_page(const console_frame& frame, const std::vector<audit_entry>& entries,
                       std::size_t page, bool has_next);

// A refused request, in the console's look.
std::string console_error_page(int status, std::string_view message);

}  // namespace chati::service
