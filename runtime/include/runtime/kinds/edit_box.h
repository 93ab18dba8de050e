#pragma once

#include "runtime/properties.h"

// The edit box kind ("EditBox" in the form data): a text field. It raises no events.
namespace runtime::edit_box {

enum property : property_index {
  content = 8,
  border,
  text_colour,
  background_colour,
  font,
  hide_selection,
  maximum_length,
  multi_line,
  scroll_bars,
  horizontal_alignment,
  input_mode,
  password_character,
  case_conversion,
  spin_mode,
  spin_minimum,
  spin_maximum,
  selection_start,
  selection_length,
  selected_text,
  data_source,
  data_column,
};

}  // namespace runtime::edit_box
