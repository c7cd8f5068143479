/*
 * Launches an application by name, then looks the same name up among the running applications to
 * report a display name and process identifier. The list is fetched after the wait, and a launch
 * with no match still succeeds, with a null pid.
 */
#include "app_launcher.h"

#include "unicode.h"

namespace kinevo {

// The result points into the given vector, so it is valid only while that vector lives and stays
// unchanged.
const RunningApplication* find_running_application(const std::vector<RunningApplication>& running,
                                                   const std::string& name) {
  std::string needle = unicode::lowercase(name);
  if (needle.empty()) return nullptr;
  // Each entry is tried by name and then by identifier before the next one,
  // so an earlier identifier match wins over a later name match.
  for (const RunningApplication& app : running) {
    if (app.localized_name && unicode::contains_canonical(unicode::lowercase(*app.localized_name), needle)) return &app;
    if (app.bundle_identifier && unicode::contains_canonical(unicode::lowercase(*app.bundle_identifier), needle))
      return &app;
  }
  return nullptr;
}

ActionResponse handleOpenApp(const std::optional<Params>& params, Platform& platform) {
  auto name = string_param(params, "app_name");
  if (!name) return ActionResponse::failure("Missing required param: app_name");
  if (!platform.launch_application(*name)) return ActionResponse::failure("Failed to launch application: " + *name);
  platform.sleep_microseconds(1'000'000);
  std::vector<RunningApplication> running = platform.running_applications();
  const RunningApplication* match = find_running_application(running, *name);
  if (!match) return ActionResponse::success({{"app_name", *name}, {"pid", nullptr}});
  // An entry matched by its identifier may have no name; the answer then repeats the requested
  // text.
  return ActionResponse::success(
      {{"app_name", match->localized_name.value_or(*name)}, {"pid", match->process_identifier}});
}

}  // namespace kinevo
