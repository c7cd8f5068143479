// "open_app": launch by name, wait a second, report the first running
// application whose name or bundle identifier contains the requested name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/platform.h"
#include "types.h"

namespace kinevo {

// The first entry whose lower-cased localized name, or else bundle
// identifier, contains the lower-cased name; nothing for an empty name.
const RunningApplication* find_running_application(const std::vector<RunningApplication>& running,
                                                   const std::string& name);

ActionResponse handleOpenApp(const std::optional<Params>& params, Platform& platform);

}  // namespace kinevo
