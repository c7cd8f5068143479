// The application context: the window, the page's files, the grant and the
// plug-in commands, put together from the compiled-in configuration. Built on
// the start-up thread with the large stack; throws when a piece is unusable.
#pragma once

#include "shell/app_definition.h"

namespace nalvo {

shell::AppDefinition build_app_context();

// Runs the shell backend of this build with definition; returns the exit status.
int run_shell(shell::AppDefinition definition);

}  // namespace nalvo
