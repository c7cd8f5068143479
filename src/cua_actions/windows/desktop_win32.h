// The real desktop port over user32, gdi32, kernel32 and shell32.
#pragma once

#include <memory>
#include <string>

#include "cua_actions/windows/desktop_port.h"

namespace nalvo::cua_actions::windows {

// The program's one desktop; it holds no state of its own, so any number of
// threads may use it at once.
DesktopPort& win32_desktop();

// UTF-8 <-> UTF-16 for the Win32 calls. Unpaired surrogates become U+FFFD.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

}  // namespace nalvo::cua_actions::windows
