// The backend over the webview library: the system web view on Windows, GTK 4
// and WebKitGTK 6.0 on Linux (a program of its own there: GTK 3 and GTK 4
// cannot share a process). The page's files come from a loopback server on
// the user's own port. UI thread: the thread that calls run().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/app_definition.h"
#include "shell/webview/webview_api.h"

namespace nalvo::shell::webview {

// The exit status when the window cannot be opened at all.
inline constexpr int kNoRuntimeStatus = 1;

struct RunOptions {
  std::string library_path;  // the webview library; default_library_path() when empty
  // The page's port: page_port() when unset; 0 takes any free port (tests).
  std::optional<std::uint16_t> port;
  // Called on the UI thread once the window exists, before it goes to the
  // page: test programs attach their automation here. post runs a function
  // on the UI thread, and drops it once the window has ended.
  struct Window {
    Api api;
    Handle handle;
    std::function<void(std::function<void()>)> post;
  };
  std::function<void(const Window&)> on_window;
};

// Opens the window, runs its loop until exit is requested or the window
// closes; returns the exit code. A live instance of the same user on the
// page's port is asked to bring its window forward instead, and 0 returned;
// one that is ending is waited for. Where the library or the system's web
// view is missing, or the port stays held, says so in a message box (unless
// NALVO_NO_MESSAGE_BOX is set) and on stderr, and returns kNoRuntimeStatus.
int run(AppDefinition definition, RunOptions options = {});

}  // namespace nalvo::shell::webview
