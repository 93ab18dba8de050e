/*
 * Defines the Window control kind: a top-level wxFrame whose style is computed from the border,
 * control-box, button, task-bar and topmost settings. create makes the frame hidden;
 * show_on_screen later positions it, applies a minimized or maximized start and shows it. loaded
 * raises created, after_created and before_shown, in that order. When the frame is destroyed, its
 * live window is marked closing. The runtime state then drops it in a deferred call, and the main
 * loop ends with code 0 once no live window is left after the loop was entered.
 */
#include <wx/app.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/settings.h>

#include "colour.h"
#include "element.h"
#include "events.h"
#include "runtime/kinds/window.h"
#include "runtime_state.h"

namespace runtime {

namespace kinds {
extern const control_kind window;
}

namespace {

using namespace runtime::window;

// A top-level window of the form.
class window_element : public element {
 public:
  window_element(const element_record& record, wxFrame* frame)
      : element(record, kinds::window), frame_(frame) {}
  wxWindow* widget() const override { return frame_; }

  // The keyboard rules ask these two; by the table's defaults, Enter does not move the focus and
  // Esc closes.
  bool enter_moves_focus() const override { return integer(window::enter_moves_focus) != 0; }
  bool escape_closes() const override { return integer(window::escape_closes) != 0; }

  // The three events are raised back to back, in this order, before the window is shown.
  void loaded() override {
    raise_event(record(), created);
    raise_event(record(), after_created);
    raise_event(record(), before_shown);
  }

  // Shows the window where its start position says (centred on the screen for this form) at its
  // outer size, and activates it.
  void show_on_screen() override;

 protected:
  void place() override;

 private:
  wxFrame* frame_;
};

constexpr named_value border_styles[] = {
    {"none", 0},       {"sizable", 1},        {"fixed", 2},       {"sizable_tool", 3},
    {"fixed_tool", 4}, {"sizable_sunken", 5}, {"fixed_sunken", 6}};
constexpr named_value start_positions[] = {
    {"stored", 0}, {"centred", 1}, {"minimized", 2}, {"maximized", 3}};

// The program's own icon, the window kind's default (the `icon` setting is empty).
#include "kinds/window_icon.xpm"

// Only the title and background colour change a live frame; the style rows are read once, by
// frame_style, when the frame is made.
constexpr property_row properties[] = {
    {title,
     "title",
     setting_type::text,
     "",
     {},
     [](element& e) { e.widget()->SetLabel(e.text(title)); }},
    {border_style, "border_style", setting_type::integer, "2", border_styles},
    {background_colour,
     "background_colour",
     setting_type::integer,
     "0xFF000000",
     {},
     [](element& e) {
       // Refresh repaints at once, so the new colour shows without waiting for another paint.
       e.widget()->SetBackgroundColour(
           colour_from_setting(e.integer(background_colour), wxSYS_COLOUR_BTNFACE));
       e.widget()->Refresh();
     }},
    {background_picture, "background_picture", setting_type::text, ""},
    {picture_mode, "picture_mode", setting_type::integer, "1"},
    {background_music, "background_music", setting_type::text, ""},
    {music_play_mode, "music_play_mode", setting_type::integer, "0"},
    {control_box, "control_box", setting_type::integer, "1"},
    {maximize_button, "maximize_button", setting_type::integer, "0"},
    {minimize_button, "minimize_button", setting_type::integer, "1"},
    {start_position, "start_position", setting_type::integer, "1", start_positions},
    {movable, "movable", setting_type::integer, "1"},
    {icon, "icon", setting_type::text, ""},
    {enter_moves_focus, "enter_moves_focus", setting_type::integer, "0"},
    {escape_closes, "escape_closes", setting_type::integer, "1"},
    {f1_opens_help, "f1_opens_help", setting_type::integer, "0"},
    {help_file, "help_file", setting_type::text, ""},
    {help_context, "help_context", setting_type::integer, "0"},
    {shown_in_task_bar, "shown_in_task_bar", setting_type::integer, "1"},
    {drag_to_move, "drag_to_move", setting_type::integer, "0"},
    {window_shape, "window_shape", setting_type::integer, "0"},
    {always_on_top, "always_on_top", setting_type::integer, "0"},
    {keep_title_active, "keep_title_active", setting_type::integer, "0"},
    {window_class_name, "window_class_name", setting_type::text, ""},
};

// For example, border 3 with the default control_box 1 and minimize_button 1 gives wxCLIP_CHILDREN
// | wxCAPTION | wxRESIZE_BORDER | wxFRAME_TOOL_WINDOW | wxSYSTEM_MENU | wxCLOSE_BOX |
// wxMINIMIZE_BOX.
long frame_style(const element& e) {
  long style = wxCLIP_CHILDREN;
  switch (e.integer(border_style)) {
    case 0: style |= wxBORDER_NONE; break;
    case 1:
    case 5: style |= wxCAPTION | wxRESIZE_BORDER; break;
    case 3: style |= wxCAPTION | wxRESIZE_BORDER | wxFRAME_TOOL_WINDOW; break;
    case 4: style |= wxCAPTION | wxFRAME_TOOL_WINDOW; break;
    default:  // 2 and 6: a fixed frame
      style |= wxCAPTION;
  }
  if (e.integer(control_box)) style |= wxSYSTEM_MENU | wxCLOSE_BOX;
  if (e.integer(maximize_button)) style |= wxMAXIMIZE_BOX;
  if (e.integer(minimize_button)) style |= wxMINIMIZE_BOX;
  if (!e.integer(shown_in_task_bar)) style |= wxFRAME_NO_TASKBAR;
  if (e.integer(always_on_top)) style |= wxSTAY_ON_TOP;
  return style;
}

// Where the window goes: centred on the screen, each division truncating toward zero.
wxPoint centred_position(int width, int height) {
  // Uses the first display's geometry; for example, a 1920x1080 screen at the origin with a
  // 500x301 window gives (710, 389).
  const wxRect screen = wxDisplay(0u).GetGeometry();
  return {screen.x + (screen.width - width) / 2, screen.y + (screen.height - height) / 2};
}

// The parent and child id are ignored: the window is a top-level frame with no parent.
std::unique_ptr<element> create(wxWindow*, const element_record& record, int) {
  // The frame is made hidden; its style comes from the settings, read through a scratch element.
  struct settings_only : element {
    using element::element;
    wxWindow* widget() const override { return nullptr; }
  } settings(record, kinds::window);
  // The position is left to the toolkit here; place sets the real one when the window is shown.
  auto* frame = new wxFrame(nullptr, wxID_ANY, settings.text(title), wxDefaultPosition,
                            wxSize(record.width, record.height), frame_style(settings));
  frame->SetIcon(wxIcon(window_icon));
  auto w = std::make_unique<window_element>(record, frame);
  frame->SetBackgroundColour(
      colour_from_setting(w->integer(background_colour), wxSYS_COLOUR_BTNFACE));

  const window_number number = record.number;
  // The handler captures only the frame and window number, never the element, so it does not
  // depend on the element's lifetime.
  frame->Bind(wxEVT_DESTROY, [frame, number](wxWindowDestroyEvent& event) {
    // Skip lets the toolkit's own destroy handling go on.
    event.Skip();
    // Only the frame's own destruction matters here, not that of any other window whose event
    // reaches this handler.
    if (event.GetEventObject() != frame) return;
    runtime_state& s = state();
    live_window* live = s.windows.find_live(number);
    // A window that is gone or already closing is handled once only, even if destroy events
    // repeat.
    if (!live || live->closing) return;
    // The window's elements outlive this event: its children are destroyed after it.
    live->closing = true;
    // Erasing is deferred until the current event is done, because the window's elements must live
    // while its children are still being destroyed.
    wxTheApp->CallAfter([number] {
      runtime_state& st = state();
      st.windows.erase_live(number);
      // Quitting only after the loop was entered keeps windows closed before it starts from ending
      // the program.
      if (!st.windows.any_live() && st.loop_entered) {
        st.quit_code = 0;
        wxTheApp->ExitMainLoop();
      }
    });
  });
  return w;
}

void window_element::place() {
  const int width = static_cast<int>(integer(property_width));
  const int height = static_cast<int>(integer(property_height));
  wxPoint at(static_cast<int>(integer(property_left)), static_cast<int>(integer(property_top)));
  // Centring applies only before the first show; once the frame is visible, the stored left and
  // top are used as they stand.
  if (integer(start_position) == 1 && !frame_->IsShown()) at = centred_position(width, height);
  frame_->SetSize(at.x, at.y, width, height);
}

// The size and position are set before Iconize or Maximize, and both happen before Show, so the
// window first appears in its start state.
void window_element::show_on_screen() {
  place();
  const std::int64_t how = integer(start_position);
  if (how == 2) frame_->Iconize();
  if (how == 3) frame_->Maximize();
  frame_->Show();
  frame_->Raise();
}

}  // namespace

namespace kinds {
// The window is top-level and never a focus target itself; tabbing moves among its controls.
const control_kind window{.name = "Window",
                          .highest_layout_version = 6,
                          .properties = properties,
                          .focus = focus_policy::none,
                          .top_level = true,
                          .create = create};
}  // namespace kinds

}  // namespace runtime
