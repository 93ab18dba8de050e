#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace chati::service {

// One line of a chart: its name in the legend, its colour, a value for each point (oldest first).
struct chart_line {
  std::string name;
  std::string colour;  // CSS colour, e.g. "#2a7ae2"
  std::vector<double> values;
};

// A line chart as inline SVG made on the server: the lines over a shared vertical scale from 0
// to the largest value (labelled with `format_value`), the first and last point's labels under
// the axis, and a legend. Needs no script and no external asset.
std::string svg_line_chart(std::string_view title, const std::vector<chart_line>& lines,
                           std::string_view first_label, std::string_view last_label,
                           std::string (*format_value)(double));

}  // namespace chati::service
