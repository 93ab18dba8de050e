#pragma once

#include "runtime/properties.h"

// The transparent label kind ("TransLabel" in the form data): a caption drawn over what lies
// beneath. It raises no events.
namespace runtime::transparent_label {

enum property : property_index {
  caption = 8,
  effect,
  font,
  text_colour,
  horizontal_alignment,
  word_wrap,
  vertical_alignment,
};

}  // namespace runtime::transparent_label
