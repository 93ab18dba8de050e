#pragma once

#include <string>
#include <string_view>

#include "answer_around_echo.h"
#include "question/question_index.h"

namespace chati::service {

// The HTML pages of the service, laid out for the client's 648x352 browser box. Everything that
// comes from the query or the bank is escaped.

// Every page asks Windows' web browser control for its newest document mode, which it does not
// use unless asked: as the first element of the page's head and as a header of its response.
inline constexpr std::string_view document_mode_header = "X-UA-Compatible";
inline constexpr std::string_view document_mode = "IE=edge";
inline constexpr std::string_view document_mode_meta =
    R"(<meta http-equiv="X-UA-Compatible" content="IE=edge">)";

// The answer to `question` (as decoded from the request): the best match prominent with a few
// runners-up, or a "no match" page when the best match is not confident.
std::string answer_page(std::string_view question, const lookup_result& result);

// The answer page around its line that echoes the question as asked; the rest of the page
// depends only on the result.
answer_around_echo answer_page_around_echo(const lookup_result& result);

// The line of an answer page that echoes the question, and what was searched for when it differs.
std::string asked_line(std::string_view question, std::string_view understood);

// What the client shows when its question box was empty.
std::string empty_question_page();

// A request the service cannot answer: the status and why, in words for the user.
std::string error_page(int status, std::string_view message);

}  // namespace chati::service
