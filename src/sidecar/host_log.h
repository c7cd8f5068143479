// The engine host's lines in the program's log, under the host's tag, and by
// level and NALVO_DEBUG on standard error; and the process kill at exit.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace nalvo::sidecar {

// Begins the host's log messages about desktop actions.
inline constexpr const char* ACTION_LOG_PREFIX = "[desktop-action]";

// INFO and WARN reach standard error only with debug output on; ERROR always.
void log_info(const std::string& message);
void log_warn(const std::string& message);
void log_error(const std::string& message);

// Ends a process (with its group on Linux; "taskkill /PID id /F" on Windows)
// and prints "Killed PID <id>" on success, else "Failed to kill PID <id>: <why>"
// to standard error. Returns once done. Any thread.
void kill_pid(std::uint32_t pid);

// A payload as log lines show it: compact JSON, secrets masked, cut at
// log::kLoggedTextBytes with its full length noted.
std::string payload_for_log(const nlohmann::json& payload);

}  // namespace nalvo::sidecar
