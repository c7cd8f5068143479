#include "main/app_context.h"
#include "shell/headless/headless_shell.h"

namespace nalvo {

// No web view can be built for this platform here: the host runs without a window.
int run_shell(shell::AppDefinition definition) {
  auto* app = new shell::headless::HeadlessApp(std::move(definition));
  return app->run();
}

}  // namespace nalvo
