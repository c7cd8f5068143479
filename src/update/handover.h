// "install_update_and_restart": find the installer, check it, write the
// relaunch script and hand over to it through powershell.exe, then exit.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace nalvo::update {

// The command body. On success the hand-over has started and `request_exit`
// (exit code 0) has been called; on failure the program keeps running. Builds
// that do not install (Linux) fail at once.
Status install_update_and_restart(const std::optional<std::string>& artifact_path,
                                  const std::function<void()>& request_exit);

// Steps for an ".exe" installer: it must be a regular file with a valid
// signature of our publisher; the program folder's write probe decides on
// elevation.
Status install_exe_and_restart(const std::string& installer, const std::function<void()>& request_exit);

// Writes the relaunch script to a new file in the temporary folder and starts
// it hidden through powershell.exe with the paths as separate arguments.
Status launch_installer_and_relaunch(const std::string& installer, const std::string& program, bool elevate);

// The installer path's extension in lower case ("" when none).
std::string installer_extension(const std::string& path);

// The fixed text of the relaunch script.
const std::string& relaunch_script();

}  // namespace nalvo::update
