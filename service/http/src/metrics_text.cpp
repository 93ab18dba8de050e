/*
 * Builds metrics text by appending to one string: family writes a family's HELP and TYPE lines,
 * and each sample writes a name, its labels in braces if any, and a value. Callers write a family
 * before its samples; nothing checks that order. For example, sample("x", {{"path", "/a"}},
 * std::uint64_t{3}) appends `x{path="/a"} 3` and a newline.
 */
#include "metrics_text.h"

#include <charconv>
#include <cmath>

namespace chati::service {
namespace {

// HELP text escapes backslash and newline; label values also the double quote.
void append_escaped(std::string& out, std::string_view text, bool quote_too) {
  for (const char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote_too) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

}  // namespace

void metrics_text::family(std::string_view name, std::string_view type, std::string_view help) {
  text_ += "# HELP ";
  text_ += name;
  text_ += ' ';
  append_escaped(text_, help, false);
  text_ += "\n# TYPE ";
  text_ += name;
  text_ += ' ';
  text_ += type;
  text_ += '\n';
}

void metrics_text::start_sample(std::string_view name, metric_labels labels) {
  text_ += name;
  // With no labels the braces are left out: just the name, a space and the value.
  if (labels.size() > 0) {
    text_ += '{';
    bool first = true;
    for (const auto& [label, value] : labels) {
      if (!first) text_ += ',';
      first = false;
      text_ += label;
      text_ += "=\"";
      append_escaped(text_, value, true);
      text_ += '"';
    }
    text_ += '}';
  }
  text_ += ' ';
}

void metrics_text::sample(std::string_view name, metric_labels labels, double value) {
  start_sample(name, labels);
  // NaN and the infinities are spelled as the format expects, since to_chars would write them
  // differently.
  if (std::isnan(value)) {
    text_ += "NaN";
  } else if (std::isinf(value)) {
    text_ += value > 0 ? "+Inf" : "-Inf";
  } else {
    char buffer[32];
    // to_chars writes the shortest text that reads back to the same double, e.g. 0.25 as "0.25";
    // no such text is longer than the buffer.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.append(buffer, written.ptr);
  }
  text_ += '\n';
}

void metrics_text::sample(std::string_view name, metric_labels labels, std::uint64_t value) {
  start_sample(name, labels);
  // Integers are written exactly, so counts past 2^53 lose nothing to a double.
  text_ += std::to_string(value);
  text_ += '\n';
}

}  // namespace chati::service
