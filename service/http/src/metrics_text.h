#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace chati::service {

// A metric's labels as name and value, in the order they are written.
using metric_labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// Writes metrics in the text format monitoring systems scrape (version 0.0.4): each family once
// with its HELP and TYPE lines, then its samples. Label values are escaped as the format asks.
class metrics_text {
 public:
  static constexpr std::string_view content_type = "text/plain; version=0.0.4; charset=utf-8";

  // type: "counter", "gauge" or "histogram".
  void family(std::string_view name, std::string_view type, std::string_view help);
  void sample(std::string_view name, metric_labels labels, double value);
  void sample(std::string_view name, metric_labels labels, std::uint64_t value);

  const std::string& text() const { return text_; }

 private:
  void start_sample(std::string_view name, metric_labels labels);
  std::string text_;
};

}  // namespace chati::service
