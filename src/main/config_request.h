// "get_config": the one engine request whose answer comes back from the engine,
// joined to it through a process-wide pending reply slot.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "common/oneshot.h"
#include "main/app_state.h"
#include "shell/shell.h"

namespace nalvo {
class Runtime;
}

namespace nalvo::main {

struct PendingConfigResponse {
  std::mutex mu;
  std::optional<OneshotSender<nlohmann::json>> tx;
};

// The slot, made on first use (thread-safe), never destroyed.
PendingConfigResponse& pending_config_response_state();

// Hands the data of an engine "config" event to the waiting "get_config", if
// any; otherwise the value is dropped. Never fails; any thread.
void resolve_pending_config_response(nlohmann::json value);

// Takes over the slot (a waiter already there ends with "sidecar config
// response channel closed"), queues {"method":"getConfig","params":{}} and
// answers the engine's config, or "channel closed", or "timed out waiting for
// sidecar config" when nothing came within `timeout` of the line being queued.
// Never blocks the calling thread.
void get_config(AppState& state, std::shared_ptr<shell::Responder> responder, Runtime& rt,
                std::chrono::milliseconds timeout = std::chrono::seconds(3));

}  // namespace nalvo::main
