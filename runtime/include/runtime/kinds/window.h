#pragma once

#include "runtime/properties.h"

// The window kind ("Window" in the form data): a top-level window of the form.
namespace runtime::window {

enum property : property_index {
  title = 8,
  border_style,
  background_colour,
  background_picture,
  picture_mode,
  background_music,
  music_play_mode,
  control_box,
  maximize_button,
  minimize_button,
  start_position,
  movable,
  icon,
  enter_moves_focus,
  escape_closes,
  f1_opens_help,
  help_file,
  help_context,
  shown_in_task_bar,
  drag_to_move,
  window_shape,
  always_on_top,
  keep_title_active,
  window_class_name,
};

// Raised in this order while the window is loaded: its controls all exist, it is still hidden.
enum event : event_number {
  created = 0,
  after_created = 3,
  before_shown = 4,
};

}  // namespace runtime::window
