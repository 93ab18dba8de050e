#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace chati::service {

// The query string of a raw request target ("/path?query"): what follows the first '?', or
// nothing when there is no '?'.
std::optional<std::string_view> query_of_target(std::string_view target);

// Decodes every "%XX" with two hex digits into its byte. Anything else stays as it is: a '%'
// without two hex digits after it, and '+'.
std::string percent_decode(std::string_view text);

// The bytes of a raw parameter value, with '+' read as the rest of the value shows it was meant:
// a space when it was form-encoded (spaces as '+', a '+' as "%2B", punctuation escaped), a plus
// when it came as the client sends it (spaces as "%20", punctuation as it is: "1+1=?").
// Otherwise a '+' next to escaped non-ASCII text or at an end is a space, and one between
// letters or digits is a plus.
std::string decode_question_value(std::string_view value);

// The question bytes of a raw request target: everything after the first "w=" that starts a
// parameter, to the end of the query, decoded by decode_question_value. The client does not escape
// '&', so a question that contains one arrives whole. Nothing when the query has no "w=" parameter.
std::optional<std::string> question_bytes_of_target(std::string_view target);

}  // namespace chati::service
