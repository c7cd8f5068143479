// The system's dialog for choosing files or folders to open.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace nalvo::platform {

struct OpenDialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots, e.g. "png"
};

struct OpenDialogOptions {
  bool folders = false;   // choose folders, not files
  bool multiple = false;  // more than one may be chosen
  std::string title;      // the system's own title when empty
  // The buttons' labels, with GTK's mnemonic mark ("_Open"); the system's own
  // when empty.
  std::string accept_label;
  std::string cancel_label;
  // The folder it opens in. When empty or no folder: the home folder on
  // Linux (never GTK's recent files), the system's choice on Windows.
  std::string default_path;
  std::vector<OpenDialogFilter> filters;  // files only; all files when empty
};

// The chosen paths (UTF-8, absolute), none when the user cancelled; an error
// when no dialog could be shown.
using OpenDialogDone = std::function<void(Result<std::vector<std::string>> chosen)>;

// Shows the dialog modal to `window`, the top-level window of the web view (an
// HWND on Windows, a GtkWindow of GTK 4 elsewhere). UI thread. The page and the
// window's loop go on meanwhile. done runs once, on the UI thread, when the
// dialog has closed; on Windows that is before this returns, as the dialog
// runs the thread's messages itself until then.
void show_open_dialog(void* window, const OpenDialogOptions& options, OpenDialogDone done);

}  // namespace nalvo::platform
