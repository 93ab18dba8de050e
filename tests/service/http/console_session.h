#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "raw_http.h"

namespace chati::service::testing {

// An operator signed in to a running server's console over plain HTTP, as a browser does: the
// sign-in form's token from its cookie, the form posted, the session's cookie kept. The operator
// must exist in the server's bank.
class console_session {
 public:
  console_session(int admin_port, std::string_view name, std::string_view password);

  bool signed_in() const { return !cookie_.empty(); }
  // A page of the console, and a form posted with the session's CSRF token (read from the page
  // at `form_page`) added to `fields` (url-encoded); nothing when the request itself failed.
  std::optional<raw_response> get(std::string_view target) const;
  std::optional<raw_response> post(std::string_view target, std::string_view form_page,
                                   std::string_view fields) const;
  // That POST's bytes, to send on a connection of one's own.
  std::string post_request(std::string_view target, std::string_view form_page,
                           std::string_view fields) const;

 private:
  int port_;
  std::string cookie_;  // "chati_session=ID"
};

// The value of a card of the console's overview by its label ("7 天查询"), as shown; "" when the
// page has no such card.
std::string card_value(const std::string& page, std::string_view label);

}  // namespace chati::service::testing
