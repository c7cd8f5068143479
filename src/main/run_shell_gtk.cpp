#include "main/app_context.h"
#include "shell/gtk/gtk_shell.h"

namespace nalvo {

int run_shell(shell::AppSpec spec) { return shell::gtk::run(std::move(spec)); }

}  // namespace nalvo
