#include "sidecar/supervisor.h"

#include <random>
#include <thread>

#include "common/log/log.h"
#include "common/notifier.h"
#include "common/runtime.h"

namespace nalvo::sidecar {

using Json = nlohmann::json;

std::uint32_t restart_delay_ms(std::uint32_t failures_before) {
  return failures_before < RESTART_DELAYS_MS.size() ? RESTART_DELAYS_MS[failures_before] : 10000;
}

SupervisorOptions default_supervisor_options() {
  return {[] { return std::make_unique<SidecarManager>(); },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

namespace {

// Outcome of watching a running engine.
enum class Watch { Restart, RequestsClosed };

}  // namespace

void supervise_sidecar(shell::App& app, Receiver<std::string> requests, SupervisorOptions opt) {
  auto set_pid = [&](std::optional<std::uint32_t> pid) {
    if (opt.on_pid) opt.on_pid(pid);
  };
  auto wake = std::make_shared<Notifier>();
  requests.add_watcher(wake);
  std::minstd_rand rng(std::random_device{}());
  std::uint32_t failures = 0;
  std::string reason;
  // A line taken while the engine went away: it goes to the next engine.
  std::optional<std::string> carried;

  auto count_failure = [&]() -> std::optional<std::uint32_t> {
    std::uint32_t delay = restart_delay_ms(failures);
    ++failures;
    if (failures > MAX_RESTART_ATTEMPTS) return std::nullopt;
    return delay;
  };
  auto give_up = [&] {
    std::string message = "Sidecar restart failed after " + std::to_string(MAX_RESTART_ATTEMPTS) + " attempts: " + reason;
    (void)app.emit("sidecar:restartFailed", Json{{"attempts", MAX_RESTART_ATTEMPTS}, {"message", message}, {"reason", reason}});
    (void)app.emit("sidecar:error", Json{{"message", message}});
    requests.close();  // from now on every engine request fails with "channel closed"
  };
  auto announce = [&](std::uint32_t delay) {
    (void)app.emit("sidecar:restarting", Json{{"attempt", failures}, {"delayMs", delay}, {"reason", reason}});
  };

  for (;;) {
    auto manager = opt.make_manager();
    Status started = manager->start(app);
    if (!started.ok()) {
      reason = "start failed: " + started.error();
      log::print("Failed to start sidecar: " + started.error());
      auto delay = count_failure();
      if (!delay) {
        manager.reset();
        give_up();
        return;
      }
      announce(*delay);
      opt.wait(std::chrono::milliseconds(*delay));
      continue;
    }
    if (failures > 0) (void)app.emit("sidecar:restarted", Json{{"attempts", failures}});
    failures = 0;
    if (auto pid = manager->child_pid()) set_pid(pid);
    Sender<std::string> stdin_tx = std::move(*manager->stdin_tx);
    WatchReceiver<bool> exit_rx = std::move(*manager->exit_rx);
    manager->stdin_tx.reset();
    manager->exit_rx.reset();
    stdin_tx.add_watcher(wake);
    exit_rx.add_watcher(wake);

    // True when the engine is gone (the exit signal rose or lost its senders).
    auto engine_gone = [&] {
      for (;;) {
        switch (exit_rx.poll()) {
          case WatchPoll::Unchanged: return false;
          case WatchPoll::Closed: return true;
          case WatchPoll::Changed:
            if (exit_rx.get()) return true;
            continue;  // a change that leaves it false is ignored
        }
      }
    };
    // Passes one line on, watching the exit signal while the channel is full.
    auto forward = [&](std::string line) -> bool {
      for (;;) {
        auto gen = wake->generation();
        switch (stdin_tx.try_send(line)) {
          case TrySend::Sent: return true;
          case TrySend::Closed:
            reason = std::string("failed to forward to sidecar stdin: ") + kChannelClosed;
            return false;
          case TrySend::Full:
            if (engine_gone()) {
              reason = "sidecar process exited";
              carried = std::move(line);
              return false;
            }
            wake->wait_past(gen);
        }
      }
    };

    Watch outcome = Watch::Restart;
    if (carried) {
      std::string line = std::move(*carried);
      carried.reset();
      if (!forward(std::move(line))) goto restart;
    }
    for (;;) {
      auto gen = wake->generation();
      bool exit_first = rng() & 1;  // both ready: either may go first
      if (exit_first && engine_gone()) {
        reason = "sidecar process exited";
        break;
      }
      std::string line;
      auto got = requests.try_recv(line);
      if (got == TryRecv::Closed) {
        outcome = Watch::RequestsClosed;
        break;
      }
      if (got == TryRecv::Received) {
        if (!forward(std::move(line))) break;
        continue;
      }
      if (!exit_first && engine_gone()) {
        reason = "sidecar process exited";
        break;
      }
      wake->wait_past(gen);
    }
    if (outcome == Watch::RequestsClosed) return;  // manager, channel ends and app released

  restart:
    manager.reset();  // ends the engine
    set_pid(std::nullopt);
    auto delay = count_failure();
    if (!delay) {
      give_up();
      return;
    }
    announce(*delay);
    opt.wait(std::chrono::milliseconds(*delay));
  }
}

Status start_supervisor(shell::App& app, Receiver<std::string> requests, SupervisorOptions options) {
  auto rx = std::make_shared<Receiver<std::string>>(std::move(requests));
  auto opt = std::make_shared<SupervisorOptions>(std::move(options));
  shell::App* appp = &app;
  return Runtime::global().spawn_blocking([appp, rx, opt] { supervise_sidecar(*appp, std::move(*rx), std::move(*opt)); });
}

}  // namespace nalvo::sidecar
