// The recording stand-in that takes the macOS backend's place off macOS. It
// touches no desktop: it writes down every event, warp, pause, launch and
// process start it is asked for, and answers display size, permissions,
// running applications and the screen picture from its configuration.
//
// Configuration (a JSON object; every member optional):
//   "recordFile": path     each operation is appended there as one JSON line
//   "display": {"width", "height"}          main display in pixels (1920 x 1080)
//   "accessibility", "screenRecording": bool                permission answers
//   "launchAccepts": bool, or the list of names the launcher accepts  (true)
//   "runningApplications": [{"localizedName", "bundleIdentifier",
//                            "processIdentifier"}]             system's order
//   "screen": {"width", "height"} a generated picture, or {"png": path};
//             absent, the capture gives nothing
//   "scaledSize": {"width", "height"}   a faulty scaler: every scaled picture
//                                       comes back at this size
//   "osascript": path                   the script runner ("/usr/bin/osascript")
// Pauses are recorded, not waited for. Processes do run: osascript is a real
// child process with real pipes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/platform.h"

namespace kinevo {

// The environment variable that names the configuration file.
inline constexpr const char* kStandInConfigVariable = "KINEVO_STANDIN_CONFIG";

class StandInPlatform : public Platform {
 public:
  // Unconfigured: acts on nothing, both permissions false.
  static std::unique_ptr<StandInPlatform> unconfigured(std::string reason);
  // From a configuration value; an unusable one gives an unconfigured
  // stand-in whose reason says what was wrong.
  static std::unique_ptr<StandInPlatform> from_config(const nlohmann::json& config);
  // From the file that the environment variable names.
  static std::unique_ptr<StandInPlatform> from_environment();

  // Every operation so far, in order, as the lines of the record file.
  virtual const std::vector<nlohmann::json>& recorded() const = 0;
};

}  // namespace kinevo
