#include "platform/window_frame.h"

#include <gtk/gtk.h>
// Xlib's macros (None, Status, ...) stay in this file.
#include <gdk/x11/gdkx.h>

#include <algorithm>

namespace nalvo::platform {
namespace {

// How the window is placed on the monitor it is mostly on.
enum class Place { Centred, Inside };

// The window inside the area of that monitor: no bigger than it, and, on
// X11, centred on it or moved into it (GTK 4 itself places no window there:
// with no window manager it would sit in the screen's corner).
void fit_into_monitor(GtkWindow* window, Place place) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface) return;
  GdkDisplay* display = gdk_surface_get_display(surface);
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  if (GDK_IS_X11_MONITOR(monitor)) gdk_x11_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return;
  // The size asked for, which the surface may not have taken yet.
  int asked_width = 0, asked_height = 0;
  gtk_window_get_default_size(window, &asked_width, &asked_height);
  if (asked_width <= 0) asked_width = gdk_surface_get_width(surface);
  if (asked_height <= 0) asked_height = gdk_surface_get_height(surface);
  const int width = std::min(asked_width, area.width);
  const int height = std::min(asked_height, area.height);
  if (width != asked_width || height != asked_height) gtk_window_set_default_size(window, width, height);
  if (!GDK_IS_X11_SURFACE(surface)) return;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const Window xid = gdk_x11_surface_get_xid(surface);
  int left = 0, top = 0;
  Window child = 0;
  if (!XTranslateCoordinates(x, xid, DefaultRootWindow(x), 0, 0, &left, &top, &child)) return;
  // X counts device pixels, GDK the application's.
  const int scale = std::max(1, gdk_surface_get_scale_factor(surface));
  const int to_left = place == Place::Centred ? area.x + (area.width - width) / 2
                                              : std::clamp(left / scale, area.x, area.x + area.width - width);
  const int to_top = place == Place::Centred ? area.y + (area.height - height) / 2
                                             : std::clamp(top / scale, area.y, area.y + area.height - height);
  if (to_left * scale != left || to_top * scale != top) XMoveWindow(x, xid, to_left * scale, to_top * scale);
}

// Centred the first time it is shown, kept inside at any time after.
void place_when_shown(GtkWindow* window) {
  static constexpr const char* kPlaced = "nalvo-placed-once";
  const bool placed = g_object_get_data(G_OBJECT(window), kPlaced) != nullptr;
  g_object_set_data(G_OBJECT(window), kPlaced, GINT_TO_POINTER(1));
  fit_into_monitor(window, placed ? Place::Inside : Place::Centred);
}

}  // namespace

void toggle_maximize(void* window) {
  if (!window) return;
  GtkWindow* w = GTK_WINDOW(window);
  if (gtk_window_is_maximized(w))
    gtk_window_unmaximize(w);
  else
    gtk_window_maximize(w);
}

void keep_on_screen(void* window) {
  if (!window) return;
  // When it is shown (centred the first time), and once more where a window
  // manager has placed it (its first monitor): never again, so a window the
  // user drags across monitors is left where it goes.
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     auto* w = GTK_WINDOW(widget);
                     place_when_shown(w);
                     GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(w));
                     if (!surface) return;
                     auto* handler = new gulong(0);
                     *handler = g_signal_connect_data(
                         surface, "enter-monitor",
                         G_CALLBACK(+[](GdkSurface* s, GdkMonitor*, gpointer data) {
                           auto* id = static_cast<gulong*>(data);
                           const gulong once = *id;
                           *id = 0;
                           if (once) g_signal_handler_disconnect(s, once);
                           if (auto* win = GTK_WINDOW(gtk_native_get_for_surface(s))) fit_into_monitor(win, Place::Inside);
                         }),
                         handler, [](gpointer data, GClosure*) { delete static_cast<gulong*>(data); },
                         G_CONNECT_DEFAULT);
                   }),
                   nullptr);
  if (gtk_widget_get_mapped(GTK_WIDGET(window))) place_when_shown(GTK_WINDOW(window));
}

}  // namespace nalvo::platform
