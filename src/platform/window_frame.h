// What the page may ask of its top-level window's frame.
#pragma once

namespace nalvo::platform {

// Maximizes the window (an HWND on Windows, a GtkWindow of GTK 4 elsewhere),
// or restores it when it is maximized already. UI thread.
void toggle_maximize(void* window);

}  // namespace nalvo::platform
