#include "main/app_context.h"
#include "shell/gtk/gtk_shell.h"

namespace nalvo {

int run_shell(shell::AppSpec app_spec) { return shell::gtk::run(std::move(app_spec)); }

}  // namespace nalvo
