// The two update commands as the dispatcher runs them: each on a thread of
// its own, answering when done, so neither holds up the window or the pool.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace nalvo::update {

// Answers the payload, its members in their fixed order, or null.
void start_check_for_update(std::function<void(const nlohmann::ordered_json&)> answer);

// Answers null after the hand-over (request_exit has been called) or the error
// text; while one runs, or after one has handed over, a second call is refused.
void start_install_update(std::optional<std::string> artifact_path, std::function<void()> request_exit,
                          std::function<void(Status)> answer);

}  // namespace nalvo::update
