/*
 * Runs the application definition in the GTK shell and returns its status.
 */
#include "main/app_context.h"
#include "shell/gtk/gtk_shell.h"

namespace nalvo {

int run_shell(shell::AppDefinition definition) { return shell::gtk::run(std::move(definition)); }

}  // namespace nalvo
