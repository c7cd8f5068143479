// Engine-forwarding commands: each call becomes one request line queued in the
// request channel.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "main/app_state.h"
#include "shell/shell.h"

namespace nalvo::main {

// {"method":method,"params":params} as one compact line: keys ascending at
// every depth, no raw line breaks. Fails with the writer's error text.
Result<std::string> build_request_line(const std::string& method, const nlohmann::json& params);

// Queues line, waiting for room without holding a thread, then answers null;
// answers "channel closed" once the supervisor is gone. Any thread.
void queue_request(AppState& state, std::string line, std::shared_ptr<shell::Responder> responder);

}  // namespace nalvo::main
