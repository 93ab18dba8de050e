#include "toolkit_navigation.h"

#include <gtk/gtk.h>
#include <wx/window.h>

namespace runtime {

namespace {

// Bound to arrows, Ctrl+Tab and Ctrl+Shift+Tab in every GTK window: the key reaches it only when
// the focused widget had no use for it.
void refuse_move(GtkWindow* window, GtkDirectionType, gpointer) {
  g_signal_stop_emission_by_name(window, "move-focus");
}

}  // namespace

void stop_toolkit_focus_navigation(wxWindow* top_level) {
  GtkWidget* w = top_level->GetHandle();
  if (w && GTK_IS_WINDOW(w)) g_signal_connect(w, "move-focus", G_CALLBACK(refuse_move), nullptr);
}

}  // namespace runtime
