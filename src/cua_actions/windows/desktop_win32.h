// The real desktop port over user32, gdi32, kernel32 and shell32.
#pragma once

#include "cua_actions/windows/desktop_port.h"

namespace nalvo::cua_actions::windows {

// The program's one desktop; it holds no state of its own, so any number of
// threads may use it at once.
DesktopPort& win32_desktop();

}  // namespace nalvo::cua_actions::windows
