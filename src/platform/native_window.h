// What the program asks of the system's own windows beside the web view's
// page.
#pragma once

#include <memory>
#include <string>

namespace nalvo::platform {

// A modal error box; returns once it is dismissed. UI thread, or before any
// window exists. On Linux a small program of its own shows it (zenity, else
// xmessage), so no toolkit is loaded into the program for it; without either
// the log alone tells of the error.
void show_error_box(const std::string& title, const std::string& text);

// A small window that tells of something under way, shown until the handle
// goes (or the user closes it); it takes no answer and holds nothing up.
// Linux: zenity's, as a program of its own; nothing where zenity is missing.
// Windows: a message box on a thread of its own. Any thread.
class Notice {
 public:
  virtual ~Notice() = default;
};
std::unique_ptr<Notice> show_notice(const std::string& title, const std::string& text);

// Gives the top-level window (an HWND on Windows) the program's own first
// icon, big and small. UI thread. Nothing on Linux.
void use_program_icon(void* native_window);

// Shows the top-level window (an HWND on Windows, the GtkWindow on Linux,
// whichever GTK the process runs) above the others, with the focus, restored
// when it was minimized. UI thread.
void bring_to_front(void* native_window);

}  // namespace nalvo::platform
