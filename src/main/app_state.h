// AppState: the one shared object of the running program, made by the setup
// hook and kept in the shell's state store for the whole run.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/channel.h"

namespace nalvo::main {

// Room of the engine request channel, in request lines.
inline constexpr std::size_t kRequestChannelCapacity = 64;

// The engine request channel: one request line per item, without a line feed.
// The sender goes into AppState; the receiver to supervise_sidecar.
inline std::pair<Sender<std::string>, Receiver<std::string>> make_request_channel() {
  return make_channel<std::string>(kRequestChannelCapacity);
}

// The running engine's process id. The supervisor sets and clears it; the
// exit handler takes it and holds `mu` while it kills that process, so a
// supervisor wanting to store a new id waits until the kill is over.
struct SidecarPid {
  std::mutex mu;
  std::optional<std::uint32_t> value;

  void set(std::optional<std::uint32_t> pid) {
    std::lock_guard lock(mu);
    value = pid;
  }
  std::optional<std::uint32_t> get() {
    std::lock_guard lock(mu);
    return value;
  }
};

struct AppState {
  explicit AppState(Sender<std::string> tx) : sidecar_tx(std::move(tx)) {}

  // Used by any number of command tasks at once; keeps the order of sends.
  Sender<std::string> sidecar_tx;
  SidecarPid sidecar_pid;
};

}  // namespace nalvo::main
