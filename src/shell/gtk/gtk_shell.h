// The WebKitGTK backend: one GTK window with a web view that shows the app's
// own scheme. UI thread: the thread that calls run().
#pragma once

#include "shell/app_definition.h"

namespace nalvo::shell::gtk {

// The scheme and origin the page is served from.
inline constexpr const char* kScheme = "nalvo";
inline constexpr const char* kOrigin = "nalvo://localhost";

struct RunOptions {
  // The user's one instance on this home folder (where the credential store
  // and the web view's storage are): a start hands over to a running one, and
  // answers later starts itself. Off for tests of the shell alone.
  bool one_instance = true;
};

// Initialises GTK, opens the window, runs the event loop until exit is
// requested or the window closes; returns the exit code. Returns 101 after
// printing why when the display cannot be opened. With one_instance, a live
// instance of the same user and home is asked to bring its window forward
// instead, and 0 returned before any window or engine exists; where the
// hand-over channel cannot be used, says why in a dialog (in the system's
// language, Chinese unless it is English) and returns 1 with no window, since
// a later start could not find this one and would open a second window on the
// same data.
int run(AppDefinition definition, RunOptions options = {});

}  // namespace nalvo::shell::gtk
