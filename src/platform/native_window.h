// What the program asks of the system's own windows beside the web view's
// page. Windows shows and sets these; elsewhere both do nothing, and the log
// alone tells of the error.
#pragma once

#include <string>

namespace nalvo::platform {

// A modal error box; returns once it is dismissed. UI thread, or before any
// window exists.
void show_error_box(const std::string& title, const std::string& text);

// Gives the top-level window (an HWND on Windows) the program's own first
// icon, big and small. UI thread.
void use_program_icon(void* native_window);

}  // namespace nalvo::platform
