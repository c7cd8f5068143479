// The program's spine: the setup hook, the global shortcut's handler and the
// run-event callback, and main's start-up order. All run on the UI thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/channel.h"
#include "common/result.h"
#include "shell/app_definition.h"
#include "sidecar/supervisor.h"

namespace nalvo {

inline constexpr const char* kAbortShortcut = "CommandOrControl+Shift+2";
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// How long the exit waits for the runtime's threads once the window is gone.
inline constexpr std::chrono::milliseconds kExitGrace{200};
// The exit status of a start-up that could not go on.
inline constexpr int kStartupFailureStatus = 101;

// Starts the engine supervisor (sidecar::start_supervisor; tests pass a failing one).
using SupervisorStarter = std::function<Status(shell::App&, Receiver<std::string>, sidecar::SupervisorOptions)>;

// Makes AppState and the request channel, registers the shortcut, starts the
// engine supervisor. Runs once, after the window exists. When the supervisor
// cannot be started, prints why and asks the loop to end with status 101.
void setup_app(shell::App& app, const SupervisorStarter& start = &sidecar::start_supervisor);

// Runs build on a thread with an 8 MiB stack (run_thread makes it) and waits.
// Fails with the text to print: the thread could not be made, or build threw
// (anything at all) or gave nothing.
using ThreadRunner = std::function<Status(std::size_t, const char*, const std::function<void()>&)>;
Result<shell::AppDefinition> build_context_on_big_stack(const std::function<shell::AppDefinition()>& build,
                                                        const ThreadRunner& run_thread);

// Any registered shortcut: a press emits "global:abort-cua" with {}.
void on_global_shortcut(shell::App& app, const std::string& accelerator, bool pressed);

// At the final exit event: ends the running engine.
void on_run_event(shell::App& app, shell::RunEvent event);

// The whole start-up; returns the process's exit status.
int run_program(int argc, char** argv);

}  // namespace nalvo
