#pragma once

#include "runtime/properties.h"

// The HTML browser box kind ("HtmlViewer" in the form data): a child window hosting a web view.
// Writing `address` navigates. It raises no events of its own to the program.
namespace runtime::html_browser_box {

enum property : property_index {
  text_size = 8,
  offline,
  silent,
  address,
  status_text,
  page_title,
};

}  // namespace runtime::html_browser_box
