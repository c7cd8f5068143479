// The engine supervisor: keeps one engine running for the whole run, passes
// every request line to it, restarts it after failures with growing delays,
// and reports its life cycle to the page as "sidecar:" events.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/channel.h"
#include "common/result.h"
#include "shell/shell.h"
#include "sidecar/launch.h"

namespace nalvo::sidecar {

// Delay before the next start by the failure count before counting: 0, 1, 2,
// and 10000 ms from 3 on.
inline constexpr std::array<std::uint32_t, 3> RESTART_DELAYS_MS = {1000, 2000, 5000};
inline constexpr std::uint32_t MAX_RESTART_ATTEMPTS = 5;
std::uint32_t restart_delay_ms(std::uint32_t failures_before);

struct SupervisorOptions {
  // Makes the empty manager of each start.
  std::function<std::unique_ptr<SidecarManager>()> make_manager;
  // Waits out a restart delay (tests pass a shorter wait).
  std::function<void(std::chrono::milliseconds)> wait;
  // Told the running engine's process id after each start, and nullopt when
  // that engine is dropped for a restart (the program's AppState::sidecar_pid).
  std::function<void(std::optional<std::uint32_t>)> on_pid;
};
SupervisorOptions default_supervisor_options();

// The supervisor's body; holds the calling thread until it gives up or every
// sender of `requests` is gone.
void supervise_sidecar(shell::App& app, Receiver<std::string> requests,
                       SupervisorOptions options = default_supervisor_options());

// Starts supervise_sidecar on a thread of its own (the engine it starts is tied
// to that thread's life) and returns at once. `app` must outlive it.
Status start_supervisor(shell::App& app, Receiver<std::string> requests,
                        SupervisorOptions options = default_supervisor_options());

}  // namespace nalvo::sidecar
