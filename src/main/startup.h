// The program's spine: the setup hook, the global shortcut's handler and the
// run-event callback, and main's start-up order. All run on the UI thread.
#pragma once

#include <chrono>
#include <string>

#include "shell/app_definition.h"

namespace nalvo {

inline constexpr const char* kAbortShortcut = "CommandOrControl+Shift+2";
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// How long the exit waits for the runtime's threads once the window is gone.
inline constexpr std::chrono::milliseconds kExitGrace{200};

// Makes AppState and the request channel, registers the shortcut, starts the
// engine supervisor. Runs once, after the window exists.
void setup_app(shell::App& app);

// Any registered shortcut: a press emits "global:abort-cua" with {}.
void on_global_shortcut(shell::App& app, const std::string& accelerator, bool pressed);

// At the final exit event: ends the running engine.
void on_run_event(shell::App& app, shell::RunEvent event);

// The whole start-up; returns the process's exit status.
int run_program(int argc, char** argv);

}  // namespace nalvo
