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
#include <utility>

#include "common/channel.h"
#include "common/notifier.h"
#include "common/result.h"
#include "common/watch.h"
#include "shell/shell.h"
#include "sidecar/launch.h"

namespace nalvo::sidecar {

// Delay before the next start by the failure count before counting: 0, 1, 2,
// and 10000 ms from 3 on.
inline constexpr std::array<std::uint32_t, 3> RESTART_DELAYS_MS = {1000, 2000, 5000};
inline constexpr std::uint32_t MAX_RESTART_ATTEMPTS = 5;
std::uint32_t restart_delay_ms(std::uint32_t failures_before);

// Failures since the last good start, and what each asks for.
class RestartPolicy {
 public:
  // Counts a failure: the delay before the next start, or nullopt once the
  // count passes MAX_RESTART_ATTEMPTS (give up).
  std::optional<std::uint32_t> failed();
  // A good start: the failures it follows (0 for none); the count starts over.
  std::uint32_t started();
  std::uint32_t failures() const { return failures_; }

 private:
  std::uint32_t failures_ = 0;
};

// How an engine session ended.
enum class SessionEnd {
  EngineGone,      // the exit signal rose, or lost its senders
  InputClosed,     // the engine's input channel refused a line (its writer ended)
  RequestsClosed,  // every sender of the request channel is gone
};

// One started engine: passes request lines into its input channel until one
// of the ends above. Takes the input channel and the exit signal out of the
// manager, whose start succeeded, and holds them until it is dropped. `wake`
// must watch `requests`.
class EngineSession {
 public:
  EngineSession(SidecarManager& manager, Receiver<std::string>& requests, std::shared_ptr<Notifier> wake);

  // Sends `first` (a line the last engine did not take) before any request,
  // then forwards. When both a request and the exit are ready, either may be
  // seen first, chosen afresh at each wait. The exit is watched while a line
  // waits for room in a full input channel too; such a line is then kept.
  SessionEnd run(std::optional<std::string> first = std::nullopt);

  // The line that was waiting for room when the engine went: for the next one.
  std::optional<std::string> take_unsent() { return std::exchange(unsent_, std::nullopt); }

 private:
  bool engine_gone();
  std::optional<SessionEnd> forward(std::string line);

  Receiver<std::string>& requests_;
  std::shared_ptr<Notifier> wake_;
  Sender<std::string> stdin_tx_;
  WatchReceiver<bool> exit_rx_;
  std::optional<std::string> unsent_;
};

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

// The supervisor's body: start an engine, run its session, restart by the
// policy after each failure. Holds the calling thread until it gives up or
// every sender of `requests` is gone.
void supervise_sidecar(shell::App& app, Receiver<std::string> requests,
                       SupervisorOptions options = default_supervisor_options());

// Starts supervise_sidecar on a thread of its own (the engine it starts is tied
// to that thread's life) and returns at once. `app` must outlive it.
Status start_supervisor(shell::App& app, Receiver<std::string> requests,
                        SupervisorOptions options = default_supervisor_options());

}  // namespace nalvo::sidecar
