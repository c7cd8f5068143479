// The engine host's log: lines in the shared application log file and, by
// level and NALVO_DEBUG, on standard error. Every failure to log is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nalvo::sidecar {

// Component tag of the host's lines in the application log.
inline constexpr const char* HOST_LOG_TAG = "desktop-host";
// Begins the host's log messages about desktop actions.
inline constexpr const char* ACTION_LOG_PREFIX = "[desktop-action]";

// "<ms since 1970> [LEVEL] [tag] message\n", appended to
// $HOME/.nalvo/logs/app.log (else $USERPROFILE); off when NALVO_FILE_LOG is "0".
void append_host_file_log(const std::string& level, const std::string& message);
std::string format_log_line(std::uint64_t epoch_ms, const std::string& level, const std::string& tag,
                            const std::string& message);

// While one lives, the file lines its thread logs are gathered and appended
// together with one write when it ends (standard error still gets each line at
// once): for the few lines of one engine event. Lines keep their order and
// their own times. Nests; one thread.
class LogLinesTogether {
 public:
  LogLinesTogether();
  ~LogLinesTogether();
  LogLinesTogether(const LogLinesTogether&) = delete;
  LogLinesTogether& operator=(const LogLinesTogether&) = delete;

 private:
  bool outer_;
};

// INFO and WARN reach standard error only with debug output on; ERROR always.
void log_info(const std::string& message);
void log_warn(const std::string& message);
void log_error(const std::string& message);

// NALVO_DEBUG is exactly "1" or "true" in any letter case; read at each call.
bool debug_enabled();

// Ends a process (with its group on Linux; "taskkill /PID id /F" on Windows)
// and prints "Killed PID <id>" on success, else "Failed to kill PID <id>: <why>"
// to standard error. Returns once done. Any thread.
void kill_pid(std::uint32_t pid);

// Copies of a payload and of free text with secret values masked: values of
// keys such as apiKey, token, authorization, password and secret, the "value"
// of {"key": <such a name>, "value": ...}, and secrets inside any string
// ("Authorization: Bearer ...", "apiKey=..."). The payload must come from
// parse_outside_json or our own code (the walk is recursive).
nlohmann::json mask_secrets(const nlohmann::json& value);
std::string mask_secrets_text(std::string_view text);

// Longest payload or line text a log line shows.
inline constexpr std::size_t kLoggedTextBytes = 1024;
// A payload as log lines show it: compact JSON, secrets masked, cut at
// kLoggedTextBytes with its full length noted.
std::string payload_for_log(const nlohmann::json& payload);
// Free text the same way: secrets masked, then cut.
std::string text_for_log(std::string_view text);

}  // namespace nalvo::sidecar
