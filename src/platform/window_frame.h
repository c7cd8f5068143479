// What the page may ask of its top-level window's frame.
#pragma once

namespace nalvo::platform {

// Maximizes the window (an HWND on Windows, a GtkWindow of GTK 4 elsewhere),
// or restores it when it is maximized already. UI thread.
void toggle_maximize(void* window);

// Keeps the window (as above) fully on the monitor it opens on: no bigger
// than the monitor's work area, and moved inside it where it would stick out
// (a window manager's placement across two monitors, a screen smaller than
// the window). On Linux, where nothing else places it, it opens centred on
// that area; once placed it is only kept inside. On Linux when it is shown
// and once placed, on Windows now, where the system's placement is kept.
// UI thread.
void keep_on_screen(void* window);

}  // namespace nalvo::platform
