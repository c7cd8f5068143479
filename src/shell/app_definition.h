// What a shell backend is built from: the window, the page's files, the
// handlers of the program. Each backend implements run().
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "shell/shell.h"

namespace nalvo::shell {

struct WindowSpec {
  std::string label = "main";
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  // Ctrl with the wheel, plus, minus or 0 zooms the page.
  bool zoom_hotkeys = false;
  // The window's icon as straight RGBA pixels, top row first; empty for none.
  int icon_width = 0;
  int icon_height = 0;
  std::string icon_rgba;
};

// One answer of the page's scheme.
struct ServedFile {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Serves a path of the app's own scheme (the origin is the backend's).
using FileServer = std::function<ServedFile(std::string_view path, std::string_view origin)>;

// Handles a "plugin:…" call the page made; returns false when the name is not
// a plug-in command. The grant has been checked before.
using PluginHandler = std::function<bool(App&, Invocation&)>;

// Checks a plug-in call against the window's grant: empty when allowed, else
// the refusal text.
using GrantCheck = std::function<std::string(const std::string& cmd, const std::string& window_label, bool local)>;

enum class RunEvent { Ready, Exit };

struct AppDefinition {
  WindowSpec window;
  FileServer serve;
  GrantCheck grant;
  CommandHandler commands;
  PluginHandler plugins;
  // Runs once on the UI thread after the window exists, before any page call.
  std::function<void(App&)> setup;
  std::function<void(App&, RunEvent)> on_run_event;
  // Every press and release of a registered global shortcut.
  std::function<void(App&, const std::string& accelerator, bool pressed)> on_global_shortcut;
  // Lets a WebDriver session drive the window (the --automation flag).
  bool automation = false;
};

}  // namespace nalvo::shell
