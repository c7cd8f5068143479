#include "main/startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>

#include "log/log.h"
#include "common/runtime.h"
#include "main/app_context.h"
#include "main/app_state.h"
#include "platform/thread.h"
#include "main/config_request.h"
#include "main/dispatch.h"
#include "sidecar/host_log.h"
#include "sidecar/supervisor.h"

namespace nalvo {

using main::AppState;

sidecar::SupervisorOptions supervisor_options(const std::shared_ptr<AppState>& state) {
  auto options = sidecar::default_supervisor_options();
  options.make_manager = [] {
    auto env = sidecar::default_launch_env();
    env.on_config = [](const nlohmann::json& data) { main::resolve_pending_config_response(data); };
    return std::make_unique<sidecar::SidecarManager>(std::move(env));
  };
  // The state lives as long as the store, which outlives the supervisor.
  AppState* st = state.get();
  options.on_pid = [st](std::optional<std::uint32_t> pid) { st->sidecar_pid.set(pid); };
  return options;
}

void setup_app(shell::App& app, const SupervisorStarter& start) {
  auto [tx, rx] = main::make_request_channel();
  auto state = std::make_shared<AppState>(std::move(tx));
  app.state().manage(state);

  if (auto registered = app.register_global_shortcut(kAbortShortcut); !registered)
    log::print("Failed to register global shortcut Cmd+Shift+2: " + registered.error());

  // Not awaited: the supervisor starts the engine at once and runs until it gives up.
  // Without it the program could never reach its engine: it ends at once.
  if (auto started = start(app, std::move(rx), supervisor_options(state)); !started) {
    log::print("Failed to start the sidecar supervisor: " + started.error());
    app.request_exit(kStartupFailureStatus);
  }
}

void on_global_shortcut(shell::App& app, const std::string& accelerator, bool pressed) {
  if (!pressed) return;
  log::print("Global shortcut pressed: Shortcut { accelerator: \"" + accelerator + "\" }");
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
  log::print("App exiting \xE2\x80\x94 killing sidecar PID " + std::to_string(*pid));
  sidecar::kill_pid(*pid);
}

Result<shell::AppDefinition> build_context_on_big_stack(const std::function<shell::AppDefinition()>& build,
                                                        const ThreadRunner& run_thread) {
  std::optional<shell::AppDefinition> definition;
  bool failed = false;
  // Whatever the build throws, standard or not, ends here and not in terminate().
  Status thread = run_thread(kContextStackBytes, "app-context", [&] {
    try {
      definition = build();
    } catch (...) {
      failed = true;
    }
  });
  if (!thread) return make_error("unable to create thread with 8MiB stack: " + thread.error());
  if (failed || !definition) return make_error("the generated application context failed during its creation");
  return std::move(*definition);
}

int run_program(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") automation = true;

  // The context is built on a thread of its own with a large stack; a failure
  // there ends the program before any window or engine exists.
  auto built = build_context_on_big_stack(&build_app_context, &platform::run_on_thread_with_stack);
  if (!built) {
    log::print(built.error());
    return kStartupFailureStatus;
  }
  std::optional<shell::AppDefinition> definition = std::move(*built);

  definition->automation = automation;
  definition->commands = [](shell::App& app, shell::Invocation& inv) { return main::dispatch_command(app, inv); };
  definition->setup = [](shell::App& app) { setup_app(app); };
  definition->on_run_event = &on_run_event;
  definition->on_global_shortcut = &on_global_shortcut;
  int status = run_shell(std::move(*definition));
  // The engine is gone by now, so its pipe readers end; the pool is joined.
  // What is still running is not waited for long: nothing may hold the exit.
  (void)Runtime::global().shutdown(kExitGrace);
  return status;
}

}  // namespace nalvo
