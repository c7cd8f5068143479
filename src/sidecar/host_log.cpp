#include "sidecar/host_log.h"

#include "log/log.h"
#include "log/mask.h"
#include "platform/process.h"
#include "common/json/writer.h"

namespace nalvo::sidecar {

void log_info(const std::string& message) {
  if (log::debug_enabled()) log::print(message);
  log::write(log::Level::Info, log::kHostTag, message);
}

void log_warn(const std::string& message) {
  if (log::debug_enabled()) log::print(message);
  log::write(log::Level::Warn, log::kHostTag, message);
}

void log_error(const std::string& message) { log::error(log::kHostTag, message); }

void kill_pid(std::uint32_t pid) {
  auto s = platform::kill_process(pid);
  if (s.ok())
    log::print("Killed PID " + std::to_string(pid));
  else
    log::print("Failed to kill PID " + std::to_string(pid) + ": " + s.error());
}

std::string payload_for_log(const nlohmann::json& payload) {
  // Only the beginning is written out (one byte past the cut shows where it
  // falls); the rest is counted for the length noted.
  std::string shown;
  CompactJsonWriter writer(shown, log::kLoggedTextBytes + 1);
  if (!log::has_secret(payload)) {
    writer.write(payload);
    return log::cut_for_log(std::move(shown), writer.total());
  }
  writer.write(log::mask_secrets(payload));
  std::string none;
  CompactJsonWriter whole(none, 0);
  whole.write(payload);
  return log::cut_for_log(std::move(shown), whole.total());
}

}  // namespace nalvo::sidecar
