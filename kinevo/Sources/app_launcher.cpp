#include "app_launcher.h"

#include "unicode.h"

namespace kinevo {

const RunningApplication* findRunningApplication(const std::vector<RunningApplication>& running,
                                                 const std::string& name) {
  std::string needle = unicode::lowercase(name);
  if (needle.empty()) return nullptr;
  // Each entry is tried by name and then by identifier before the next one,
  // so an earlier identifier match wins over a later name match.
  for (const RunningApplication& app : running) {
    if (app.localizedName && unicode::containsCanonical(unicode::lowercase(*app.localizedName), needle)) return &app;
    if (app.bundleIdentifier && unicode::containsCanonical(unicode::lowercase(*app.bundleIdentifier), needle))
      return &app;
  }
  return nullptr;
}

ActionResponse handleOpenApp(const std::optional<Params>& params, Platform& platform) {
  auto name = stringParam(params, "app_name");
  if (!name) return ActionResponse::failure("Missing required param: app_name");
  if (!platform.launchApplication(*name)) return ActionResponse::failure("Failed to launch application: " + *name);
  platform.sleepMicroseconds(1'000'000);
  std::vector<RunningApplication> running = platform.runningApplications();
  const RunningApplication* match = findRunningApplication(running, *name);
  if (!match) return ActionResponse::success({{"app_name", *name}, {"pid", nullptr}});
  return ActionResponse::success(
      {{"app_name", match->localizedName.value_or(*name)}, {"pid", match->processIdentifier}});
}

}  // namespace kinevo
