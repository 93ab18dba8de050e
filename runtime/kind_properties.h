#pragma once

#include "runtime/properties.h"

// The property indices of each kind's own properties (8 and up), for programs and for the kinds'
// tables alike. Common properties (0-7) are in properties.h.
namespace runtime {

namespace window_property {
enum : property_index {
  title = 8, border_style, background_colour, background_picture, picture_mode, background_music,
  music_play_mode, control_box, maximize_button, minimize_button, start_position, movable, icon,
  enter_moves_focus, escape_closes, f1_opens_help, help_file, help_context, shown_in_task_bar,
  drag_to_move, window_shape, always_on_top, keep_title_active, window_class_name,
};
}

namespace edit_box_property {
enum : property_index {
  content = 8, border, text_colour, background_colour, font, hide_selection, maximum_length,
  multi_line, scroll_bars, horizontal_alignment, input_mode, password_character, case_conversion,
  spin_mode, spin_minimum, spin_maximum, selection_start, selection_length, selected_text,
  data_source, data_column,
};
}

namespace button_property {
enum : property_index {
  picture = 8, button_kind, caption, horizontal_alignment, vertical_alignment, font,
};
}

namespace transparent_label_property {
enum : property_index {
  caption = 8, effect, font, text_colour, horizontal_alignment, word_wrap, vertical_alignment,
};
}

namespace html_browser_box_property {
enum : property_index {
  text_size = 8, offline, silent, address, status_text, page_title,
};
}

}  // namespace runtime
