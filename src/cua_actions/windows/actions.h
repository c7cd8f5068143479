// The Windows desktop actions, written over the desktop port.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "cua_actions/windows/app_index.h"
#include "cua_actions/windows/desktop_port.h"

namespace nalvo::cua_actions::windows {

// Performs one action on the desktop and returns its result object
// ({"ok":...} with "error" or "data"). Never throws and never ends the
// program; blocks the calling thread for the action's pauses and child
// processes. Safe to call from several threads at once.
nlohmann::json dispatch(DesktopPort& desktop, AppIndex& index, const std::string& action,
                        const nlohmann::json& params);

// The same on the real desktop with the program's one application index
// (Windows build only; defined in desktop_win32.cpp).
nlohmann::json dispatch(const std::string& action, const nlohmann::json& params);

}  // namespace nalvo::cua_actions::windows
