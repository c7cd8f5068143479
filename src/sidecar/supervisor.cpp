/*
 * Keeps an engine running for as long as requests can come. Each round makes a manager, starts the
 * engine and runs a session that passes request lines on until the engine ends, its input closes
 * or the requests close. After a failure the loop waits and tries again, taking along a line the
 * ended engine had no room for; after too many failures it tells the page and closes the request
 * channel. One notifier watches the requests, the engine's input channel and its exit signal, so a
 * single wait covers all three.
 */
#include "sidecar/supervisor.h"

#include <random>
#include <thread>

#include "log/log.h"
#include "common/runtime.h"

namespace nalvo::sidecar {

using Json = nlohmann::json;

// Counts from 0, so the first failure takes the table's first entry; past the table's end the
// delay stays at 10000 ms.
std::uint32_t restart_delay_ms(std::uint32_t failures_before) {
  return failures_before < RESTART_DELAYS_MS.size() ? RESTART_DELAYS_MS[failures_before] : 10000;
}

SupervisorOptions default_supervisor_options() {
  return {[] { return std::make_unique<SidecarManager>(); },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }, nullptr};
}

// The delay is looked up before counting and the limit checked after it: with a limit of n,
// failure n still gets a delay and failure n + 1 gets none.
std::optional<std::uint32_t> RestartPolicy::failed() {
  std::uint32_t delay = restart_delay_ms(failures_);
  ++failures_;
  if (failures_ > MAX_RESTART_ATTEMPTS) return std::nullopt;
  return delay;
}

// Hands back the failures since the last start that worked and begins again at zero.
std::uint32_t RestartPolicy::started() { return std::exchange(failures_, 0); }

// Takes both channel ends out of the manager, which must hold them, as after a successful start.
EngineSession::EngineSession(SidecarManager& manager, Receiver<std::string>& requests, std::shared_ptr<Notifier> wake)
    : requests_(requests),
      wake_(std::move(wake)),
      stdin_tx_(std::move(*manager.stdin_tx)),
      exit_rx_(std::move(*manager.exit_rx)) {
  manager.stdin_tx.reset();
  manager.exit_rx.reset();
  stdin_tx_.add_watcher(wake_);
  exit_rx_.add_watcher(wake_);
}

// A closed signal counts as gone too, since nothing is left that could report the exit.
bool EngineSession::engine_gone() {
  for (;;) {
    switch (exit_rx_.poll()) {
      case WatchPoll::Unchanged: return false;
      case WatchPoll::Closed: return true;
      case WatchPoll::Changed:
        if (exit_rx_.get()) return true;
        continue;  // a change that leaves it false is ignored
    }
  }
}

// Passes one line on, watching the exit signal while the channel is full;
// nullopt once it is sent.
std::optional<SessionEnd> EngineSession::forward(std::string line) {
  for (;;) {
    // Read before trying to send: if room appears or the engine ends between the try and the wait,
    // the generation has moved on and the wait returns at once instead of missing it.
    auto gen = wake_->generation();
    switch (stdin_tx_.try_send(line)) {
      case TrySend::Sent: return std::nullopt;
      case TrySend::Closed: return SessionEnd::InputClosed;
      case TrySend::Full:
        if (engine_gone()) {
          unsent_ = std::move(line);
          return SessionEnd::EngineGone;
        }
        wake_->wait_past(gen);
    }
  }
}

SessionEnd EngineSession::run(std::optional<std::string> first) {
  // The line left over from the last engine goes ahead of newer requests, which keeps their order.
  if (first)
    if (auto end = forward(std::move(*first))) return *end;
  std::minstd_rand rng(std::random_device{}());
  for (;;) {
    auto gen = wake_->generation();
    const bool exit_first = rng() & 1;  // both ready: either may go first
    if (exit_first && engine_gone()) return SessionEnd::EngineGone;
    std::string line;
    switch (requests_.try_recv(line)) {
      case TryRecv::Closed: return SessionEnd::RequestsClosed;
      case TryRecv::Received:
        if (auto end = forward(std::move(line))) return *end;
        continue;
      case TryRecv::Empty: break;
    }
    if (!exit_first && engine_gone()) return SessionEnd::EngineGone;
    wake_->wait_past(gen);
  }
}

namespace {

// RequestsClosed does not get here, as the supervisor returns on it before asking for a reason.
std::string failure_reason(SessionEnd end) {
  return end == SessionEnd::EngineGone ? "sidecar process exited"
                                       : std::string("failed to forward to sidecar stdin: ") + kChannelClosed;
}

void give_up(shell::App& app, Receiver<std::string>& requests, const std::string& reason) {
  std::string message = "Sidecar restart failed after " + std::to_string(MAX_RESTART_ATTEMPTS) + " attempts: " + reason;
  (void)app.emit("sidecar:restartFailed", Json{{"attempts", MAX_RESTART_ATTEMPTS}, {"message", message}, {"reason", reason}});
  (void)app.emit("sidecar:error", Json{{"message", message}});
  requests.close();  // from now on every engine request fails with "channel closed"
}

}  // namespace

void supervise_sidecar(shell::App& app, Receiver<std::string> requests, SupervisorOptions opt) {
  auto set_pid = [&](std::optional<std::uint32_t> pid) {
    if (opt.on_pid) opt.on_pid(pid);
  };
  auto wake = std::make_shared<Notifier>();
  requests.add_watcher(wake);
  RestartPolicy policy;
  std::optional<std::string> unsent;  // a line the last engine did not take
  for (;;) {
    // Both live until the restart delay is over: the failed manager, or the
    // ended session's ends of the engine's channels.
    auto manager = opt.make_manager();
    std::optional<EngineSession> session;
    std::string reason;
    if (Status started = manager->start(app); !started.ok()) {
      reason = "start failed: " + started.error();
      log::print("Failed to start sidecar: " + started.error());
    } else {
      // A first start has no failures behind it and is not announced as a restart.
      if (std::uint32_t before = policy.started()) (void)app.emit("sidecar:restarted", Json{{"attempts", before}});
      if (auto pid = manager->child_pid()) set_pid(pid);
      session.emplace(*manager, requests, wake);
      // Emptied as it is handed over, so a later engine does not get the line again. When the
      // start fails instead, the line stays for the next try.
      SessionEnd end = session->run(std::exchange(unsent, std::nullopt));
      if (end == SessionEnd::RequestsClosed) return;  // manager, channel ends and app released
      reason = failure_reason(end);
      unsent = session->take_unsent();
      manager.reset();  // ends the engine
      set_pid(std::nullopt);
    }
    // Failed starts and ended sessions count alike, but a start that works sets the count to zero,
    // so only failures with no working start between them reach the limit.
    auto delay = policy.failed();
    if (!delay) {
      manager.reset();
      give_up(app, requests, reason);
      return;
    }
    (void)app.emit("sidecar:restarting", Json{{"attempt", policy.failures()}, {"delayMs", *delay}, {"reason", reason}});
    opt.wait(std::chrono::milliseconds(*delay));
  }
}

// The closure moves out what the shared pointers hold, so it may run only once. The app is kept as
// a bare pointer and has to outlive the supervisor.
Status start_supervisor(shell::App& app, Receiver<std::string> requests, SupervisorOptions options) {
  auto rx = std::make_shared<Receiver<std::string>>(std::move(requests));
  auto opt = std::make_shared<SupervisorOptions>(std::move(options));
  shell::App* appp = &app;
  return Runtime::global().spawn_blocking([appp, rx, opt] { supervise_sidecar(*appp, std::move(*rx), std::move(*opt)); });
}

}  // namespace nalvo::sidecar
