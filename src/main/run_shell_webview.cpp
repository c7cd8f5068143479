/*
 * Runs the application definition in the webview shell and returns its status.
 */
#include "main/app_context.h"
#include "shell/webview/webview_shell.h"

namespace nalvo {

int run_shell(shell::AppDefinition definition) { return shell::webview::run(std::move(definition)); }

}  // namespace nalvo
