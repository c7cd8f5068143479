// "run_applescript": the caller's script inside a try block, run by osascript
// as one argument (never through a shell), with empty standard input.
#pragma once

#include <optional>
#include <string>

#include "desktop/platform.h"
#include "types.h"

namespace kinevo {

// The script between the try head and the tail that returns "OK" or
// "ERROR: " and the message.
std::string wrap_apple_script(const std::string& script);

ActionResponse handleAppleScript(const std::optional<Params>& params, Platform& platform);

}  // namespace kinevo
