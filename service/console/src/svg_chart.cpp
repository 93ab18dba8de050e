/*
 * Builds one self-contained SVG line chart as a string. A first pass over the lines finds the
 * largest value, which sets the shared vertical scale, and the longest line's length, which sets
 * the horizontal spacing of every line. Then the title, axes, tick labels, legend and one polyline
 * per line are appended in that order. Every caller-given text and colour goes through
 * html_escape, and every coordinate goes through number().
 */
#include "svg_chart.h"

#include <algorithm>
#include <cstdio>

#include "text/html_escape.h"

namespace chati::service {
namespace {

// The viewBox size and its margins in user units, leaving a plot area of 492 by 122.
constexpr double width = 560, height = 180, left = 56, right = 12, top = 28, bottom = 30;

// Writes a coordinate with one decimal, so 56 becomes "56.0".
std::string number(double value) {
  char out[32];
  std::snprintf(out, sizeof out, "%.1f", value);
  return out;
}

}  // namespace

std::string svg_line_chart(std::string_view title, const std::vector<chart_line>& lines,
                           std::string_view first_label, std::string_view last_label,
                           std::string (*format_value)(double)) {
  // Starting at 0 means negative values never raise the top of the scale. `points` is the longest
  // line's length, and it spaces the points of every line.
  double largest = 0;
  std::size_t points = 0;
  for (const chart_line& line : lines) {
    for (const double v : line.values) largest = std::max(largest, v);
    points = std::max(points, line.values.size());
  }
  // Falls back to 1 when there are no lines or no positive value, so the division below never
  // divides by zero.
  const double scale = largest > 0 ? largest : 1;
  const double plot_w = width - left - right, plot_h = height - top - bottom;
  std::string svg = "<svg class=\"chart\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " +
                    number(width) + " " + number(height) + "\" role=\"img\" aria-label=\"" +
                    html_escape(title) + "\">";
  svg += "<text x=\"" + number(left) + "\" y=\"16\" class=\"chart-title\">" + html_escape(title) +
         "</text>";
  // Axes, the top value and the zero.
  svg += "<line x1=\"" + number(left) + "\" y1=\"" + number(top) + "\" x2=\"" + number(left) +
         "\" y2=\"" + number(top + plot_h) + "\" class=\"axis\"/>";
  svg += "<line x1=\"" + number(left) + "\" y1=\"" + number(top + plot_h) + "\" x2=\"" +
         number(left + plot_w) + "\" y2=\"" + number(top + plot_h) + "\" class=\"axis\"/>";
  svg += "<text x=\"" + number(left - 4) + "\" y=\"" + number(top + 4) +
         "\" text-anchor=\"end\" class=\"tick\">" + html_escape(format_value(largest)) + "</text>";
  svg += "<text x=\"" + number(left - 4) + "\" y=\"" + number(top + plot_h) +
         "\" text-anchor=\"end\" class=\"tick\">" + html_escape(format_value(0)) + "</text>";
  svg += "<text x=\"" + number(left) + "\" y=\"" + number(height - 10) + "\" class=\"tick\">" +
         html_escape(first_label) + "</text>";
  svg += "<text x=\"" + number(left + plot_w) + "\" y=\"" + number(height - 10) +
         "\" text-anchor=\"end\" class=\"tick\">" + html_escape(last_label) + "</text>";
  double legend_x = left + plot_w;
  // The legend is laid out right to left from the plot's right edge. Each entry moves the next one
  // left by 14 × (name bytes / 3 + 2), so a 6-byte name moves it by 56.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const double x = legend_x - 14.0 * static_cast<double>(line->name.size() / 3 + 2);
    svg += "<text x=\"" + number(legend_x) +
           "\" y=\"16\" text-anchor=\"end\" class=\"tick\" fill=\"" + html_escape(line->colour) +
           "\">■ " + html_escape(line->name) + "</text>";
    legend_x = x;
  }
  for (const chart_line& line : lines) {
    // An empty line draws nothing but still has its legend entry.
    if (line.values.empty()) continue;
    std::string path;
    for (std::size_t i = 0; i < line.values.size(); ++i) {
      // Indices are spread over the longest line's points − 1 gaps, so a shorter line stops early.
      // With points = 5, i = 2 gives 56 + 246 = 302; a single point sits on the left axis.
      const double x =
          left +
          (points > 1 ? plot_w * static_cast<double>(i) / static_cast<double>(points - 1) : 0);
      // SVG's y grows downward, so the value is flipped. The largest value lands at y = 28 and
      // half of it at 89. The clamp keeps negative values on the zero axis.
      const double y = top + plot_h - plot_h * std::clamp(line.values[i] / scale, 0.0, 1.0);
      if (!path.empty()) path += ' ';
      path += number(x) + "," + number(y);
    }
    svg += "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"" + html_escape(line.colour) +
           "\" points=\"" + path + "\"/>";
  }
  svg += "</svg>";
  return svg;
}

}  // namespace chati::service
