#include "platform/window_frame.h"

#include <gtk/gtk.h>

namespace nalvo::platform {

void toggle_maximize(void* window) {
  if (!window) return;
  GtkWindow* w = GTK_WINDOW(window);
  if (gtk_window_is_maximized(w))
    gtk_window_unmaximize(w);
  else
    gtk_window_maximize(w);
}

}  // namespace nalvo::platform
