// The WebKitGTK backend: one GTK window with a web view that shows the app's
// own scheme. UI thread: the thread that calls run().
#pragma once

#include "shell/app_definition.h"

namespace nalvo::shell::gtk {

// The scheme and origin the page is served from.
inline constexpr const char* kScheme = "nalvo";
inline constexpr const char* kOrigin = "nalvo://localhost";

// Initialises GTK, opens the window, runs the event loop until exit is
// requested or the window closes; returns the exit code. Returns 101 after
// printing why when the display cannot be opened.
int run(AppDefinition definition);

}  // namespace nalvo::shell::gtk
