#include "platform/window_frame.h"

#include <gtk/gtk.h>
// Xlib's macros (None, Status, ...) stay in this file.
#include <gdk/x11/gdkx.h>

#include <algorithm>

namespace nalvo::platform {
namespace {

// The window inside the area of the monitor it is mostly on: no bigger than
// it, and, on X11, moved into it (GTK 4 itself moves no window there).
void fit_into_monitor(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  if (!surface) return;
  GdkDisplay* display = gdk_surface_get_display(surface);
  GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface);
  if (!monitor) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  if (GDK_IS_X11_MONITOR(monitor)) gdk_x11_monitor_get_workarea(monitor, &area);
  if (area.width <= 0 || area.height <= 0) return;
  const int width = std::min(gdk_surface_get_width(surface), area.width);
  const int height = std::min(gdk_surface_get_height(surface), area.height);
  if (width != gdk_surface_get_width(surface) || height != gdk_surface_get_height(surface))
    gtk_window_set_default_size(window, width, height);
  if (!GDK_IS_X11_SURFACE(surface)) return;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const Window xid = gdk_x11_surface_get_xid(surface);
  int left = 0, top = 0;
  Window child = 0;
  if (!XTranslateCoordinates(x, xid, DefaultRootWindow(x), 0, 0, &left, &top, &child)) return;
  const int to_left = std::clamp(left, area.x, area.x + area.width - width);
  const int to_top = std::clamp(top, area.y, area.y + area.height - height);
  if (to_left != left || to_top != top) XMoveWindow(x, xid, to_left, to_top);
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
  // When it is shown, and once more where a window manager has placed it
  // (its first monitor): never again, so a window the user drags across
  // monitors is left where it goes.
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     auto* w = GTK_WINDOW(widget);
                     fit_into_monitor(w);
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
                           if (auto* win = GTK_WINDOW(gtk_native_get_for_surface(s))) fit_into_monitor(win);
                         }),
                         handler, [](gpointer data, GClosure*) { delete static_cast<gulong*>(data); },
                         G_CONNECT_DEFAULT);
                   }),
                   nullptr);
  if (gtk_widget_get_mapped(GTK_WIDGET(window))) fit_into_monitor(GTK_WINDOW(window));
}

}  // namespace nalvo::platform
