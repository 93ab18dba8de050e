/*
 * Drives the admin console as a logged-in user for the tests. The constructor fetches /login to
 * get a token, both from and into the login cookie. It posts the name and password with that same
 * token as the csrf field. It then keeps the session cookie from the 303 reply. Every later
 * request sends that cookie. Each POST first fetches a form page to scrape its current csrf value.
 * If login fails at any step, the cookie stays empty and requests go out without a session.
 */
#include "console_session.h"

#include <regex>

#include "percent_encode.h"

namespace chati::service::testing {
namespace {

std::string form_post(std::string_view target, std::string_view cookie, std::string_view body) {
  // Content-Length is the byte length of the already-encoded body. Connection: close makes each
  // request a single exchange.
  return "POST " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Cookie: " +
         std::string(cookie) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

// Returns the first capture group of the first match, or an empty string when nothing matches.
std::string first_match(const std::string& text, const std::regex& pattern) {
  std::smatch found;
  return std::regex_search(text, found, pattern) ? found[1].str() : std::string();
}

}  // namespace

console_session::console_session(int admin_port, std::string_view name, std::string_view password)
    : port_(admin_port) {
  const auto form = request_once(port_, get_request("/login", "Connection: close\r\n"));
  if (!form) return;
  // The token from the login cookie is sent back both as the cookie and as the csrf form field.
  const std::string token =
      first_match(form->header("set-cookie"), std::regex("chati_login=([0-9a-f]+)"));
  const auto answer = request_once(
      port_, form_post("/login", "chati_login=" + token,
                       "name=" + percent_encode_all(name) +
                           "&password=" + percent_encode_all(password) + "&csrf=" + token));
  // Only a 303 redirect counts as a successful login.
  if (!answer || answer->status != 303) return;
  const std::string id =
      first_match(answer->header("set-cookie"), std::regex("chati_session=([0-9a-f]+)"));
  if (!id.empty()) cookie_ = "chati_session=" + id;
}

std::optional<raw_response> console_session::get(std::string_view target) const {
  return request_once(port_,
                      get_request(target, "Cookie: " + cookie_ + "\r\nConnection: close\r\n"));
}

std::string console_session::post_request(std::string_view target, std::string_view form_page,
                                          std::string_view fields) const {
  // The csrf value is scraped from the form page. If that page fails or lacks the field, an empty
  // csrf is sent.
  const auto page = get(form_page);
  const std::string csrf =
      page ? first_match(page->body, std::regex("name=\"csrf\" value=\"([0-9a-f]+)\"")) : "";
  // A field given first (csrf=...) is the one the server reads.
  std::string body = std::string(fields);
  if (!body.empty()) body += "&";
  body += "csrf=" + csrf;
  return form_post(target, cookie_, body);
}

std::optional<raw_response> console_session::post(std::string_view target,
                                                  std::string_view form_page,
                                                  std::string_view fields) const {
  return request_once(port_, post_request(target, form_page, fields));
}

// Returns the text of the value cell that follows the given label in the page's cards, up to the
// first '<'. The label is placed into the pattern as is.
std::string card_value(const std::string& page, std::string_view label) {
  return first_match(page, std::regex("<div class=\"label\">" + std::string(label) +
                                      "</div><div class=\"value\">([^<]*)</div>"));
}

}  // namespace chati::service::testing
