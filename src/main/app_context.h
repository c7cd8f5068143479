// The application context: the window, the page's files, the grant and the
// plug-in commands, put together from the compiled-in configuration. Built on
// the start-up thread with the large stack; throws when a piece is unusable.
#pragma once

#include "shell/app_spec.h"

namespace nalvo {

shell::AppSpec build_app_context();

// Runs the shell backend of this build with app_spec; returns the exit status.
int run_shell(shell::AppSpec app_spec);

}  // namespace nalvo
