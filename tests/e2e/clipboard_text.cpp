#include <gtk/gtk.h>

#include <cstdio>

// Prints the text on the display's clipboard, as a user would paste it; exits 1 when there is none.
int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 2;
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  if (!text) return 1;
  std::fputs(text, stdout);
  std::fflush(stdout);  // before any exit-time check of a sanitizer build ends the process
  g_free(text);
  return 0;
}
