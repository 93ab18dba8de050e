/*
 * Splits a multipart/form-data body on the boundary named in its Content-Type, and reads each
 * part's name and filename from its Content-Disposition header. header_parameter scans the ';
 * key=value' parameters, unquoting quoted values; multipart_parts walks the body from one
 * delimiter to the next, and each part's data is a view into the body.
 */
#include "multipart_form.h"

#include <boost/algorithm/string/predicate.hpp>

namespace chati::service {
namespace {

// The value of `key` in a header's "; key=value" parameters, quoted or not; nothing when absent.
std::optional<std::string> header_parameter(std::string_view header, std::string_view key) {
  std::size_t at = header.find(';');
  while (at != std::string_view::npos) {
    std::size_t start = at + 1;
    while (start < header.size() && header[start] == ' ') ++start;
    const std::size_t equals = header.find('=', start);
    // A parameter with no '=' ends the scan, so a key after it is never found.
    if (equals == std::string_view::npos) return std::nullopt;
    const bool matches = boost::algorithm::iequals(header.substr(start, equals - start), key);
    std::string value;
    std::size_t end = equals + 1;
    if (end < header.size() && header[end] == '"') {
      for (++end; end < header.size() && header[end] != '"'; ++end) {
        // A backslash escapes the next character, which is kept and cannot end the quoted value.
        if (header[end] == '\\' && end + 1 < header.size()) ++end;
        value += header[end];
      }
      ++end;
    } else {
      while (end < header.size() && header[end] != ';') value += header[end++];
    }
    if (matches) return value;
    // After a quoted value, end is one past the closing quote, so anything before the next ';' is
    // skipped.
    at = header.find(';', end);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<form_part>> multipart_parts(std::string_view content_type,
                                                      std::string_view body) {
  if (!boost::algorithm::istarts_with(content_type, "multipart/form-data")) return std::nullopt;
  const auto boundary = header_parameter(content_type, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
  const std::string delimiter = "--" + *boundary;
  if (!body.starts_with(delimiter)) return std::nullopt;
  const std::string between = "\r\n" + delimiter;
  std::vector<form_part> parts;
  std::size_t at = delimiter.size();
  for (;;) {
    if (body.substr(at).starts_with("--")) return parts;  // the closing delimiter
    if (!body.substr(at).starts_with("\r\n")) return std::nullopt;
    at += 2;
    const std::size_t headers_end = body.find("\r\n\r\n", at);
    if (headers_end == std::string_view::npos) return std::nullopt;
    // For boundary X, a part's data runs from after its blank line up to "\r\nX" with the "--"
    // prefix; that CRLF belongs to the delimiter, not to the data.
    const std::size_t data_end = body.find(between, headers_end + 4);
    if (data_end == std::string_view::npos) return std::nullopt;
    form_part part;
    part.data = body.substr(headers_end + 4, data_end - headers_end - 4);
    for (std::size_t line = at; line < headers_end;) {
      // A header line runs to the next CRLF but never past the blank line; line_end + 2 then steps
      // past headers_end on the last line, ending the loop.
      const std::size_t line_end = std::min(body.find("\r\n", line), headers_end);
      const std::string_view header = body.substr(line, line_end - line);
      if (boost::algorithm::istarts_with(header, "content-disposition:")) {
        part.name = header_parameter(header, "name").value_or("");
        part.file_name = header_parameter(header, "filename").value_or("");
      }
      line = line_end + 2;
    }
    if (part.name.empty()) return std::nullopt;
    parts.push_back(std::move(part));
    // Lands just after the delimiter, where "--" closes the body or a CRLF starts the next part.
    at = data_end + between.size();
  }
}

}  // namespace chati::service
