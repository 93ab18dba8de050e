#pragma once

#include "runtime/properties.h"

// The button kind ("Button" in the form data): a push button.
namespace runtime::button {

enum property : property_index {
  picture = 8,
  button_kind,
  caption,
  horizontal_alignment,
  vertical_alignment,
  font,
};

enum event : event_number {
  click = 0,
};

}  // namespace runtime::button
