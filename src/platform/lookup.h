// Program lookup for names given without a folder. Never searches the current
// folder. Windows: ".exe" is added to a name without extension, then the
// program's own folder, the system folder, the Windows folder and the folders
// of PATH are searched, in that order. Linux: the absolute folders of PATH.
#pragma once

#include <optional>
#include <string>

namespace nalvo::platform {

// The full path of the program, or nullopt when none is found. A name with a
// folder part is returned unchanged.
std::optional<std::string> find_program(const std::string& name);

}  // namespace nalvo::platform
