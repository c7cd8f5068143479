#include "main/startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "common/runtime.h"
#include "main/app_context.h"
#include "main/app_state.h"
#include "main/big_stack_thread.h"
#include "main/dispatch.h"
#include "sidecar/host_log.h"
#include "sidecar/supervisor.h"

namespace nalvo {

using main::AppState;

void setup_app(shell::App& app) {
  auto [tx, rx] = main::make_request_channel();
  app.state().manage(std::make_shared<AppState>(std::move(tx)));

  if (auto registered = app.register_global_shortcut(kAbortShortcut); !registered)
    std::fprintf(stderr, "Failed to register global shortcut Cmd+Shift+2: %s\n", registered.error().c_str());

  // Not awaited: the supervisor starts the engine at once and runs until it gives up.
  sidecar::start_supervisor(app, std::move(rx));
}

void on_global_shortcut(shell::App& app, const std::string& accelerator, bool pressed) {
  if (!pressed) return;
  std::fprintf(stderr, "Global shortcut pressed: Shortcut { accelerator: \"%s\" }\n", accelerator.c_str());
  (void)app.emit("global:abort-cua", nlohmann::json::object());
}

void on_run_event(shell::App& app, shell::RunEvent event) {
  if (event != shell::RunEvent::Exit) return;
  auto state = app.state().try_get<AppState>();
  if (!state) return;
  // Held through the kill, so the supervisor cannot store a new engine meanwhile.
  std::lock_guard lock(state->sidecar_pid.mu);
  std::optional<std::uint32_t> pid = std::exchange(state->sidecar_pid.value, std::nullopt);
  if (!pid) return;
  std::fprintf(stderr, "App exiting \xE2\x80\x94 killing sidecar PID %u\n", *pid);
  sidecar::kill_pid(*pid);
}

int run_program(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") automation = true;

  // The context is built on a thread of its own with a large stack; a failure
  // there ends the program before any window or engine exists.
  std::optional<shell::AppDefinition> definition;
  bool context_failed = false;
  Status thread = run_on_thread_with_stack(kContextStackBytes, "app-context", [&] {
    try {
      definition = build_app_context();
    } catch (const std::exception&) {
      context_failed = true;
    }
  });
  if (!thread) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", thread.error().c_str());
    return 101;
  }
  if (context_failed || !definition) {
    std::fprintf(stderr, "the generated application context failed during its creation\n");
    return 101;
  }

  definition->automation = automation;
  definition->commands = [](shell::App& app, shell::Invocation& inv) { return main::dispatch_command(app, inv); };
  definition->setup = &setup_app;
  definition->on_run_event = &on_run_event;
  definition->on_global_shortcut = &on_global_shortcut;
  int status = run_shell(std::move(*definition));
  // The engine is gone by now, so its pipe readers end; the pool is joined.
  // What is still running is not waited for long: nothing may hold the exit.
  (void)Runtime::global().shutdown(kExitGrace);
  return status;
}

}  // namespace nalvo
