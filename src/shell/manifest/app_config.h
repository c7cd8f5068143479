// The compiled-in application configuration (manifest/app.json, with the
// version filled in by CMake). Read once when the application is built.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nalvo::manifest {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // start page, a key of the embedded files
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool accept_first_mouse = false;
  bool zoom_hotkeys = false;
};

struct AppConfig {
  std::string product_name;  // also the window title and the name the page is told
  std::string version;       // a semantic version, e.g. "3.0.3-alpha.10"
  std::string identifier;
  std::string package_name;
  std::string package_description;
  std::string csp;           // the configured content security policy
  bool amend_page_policy = true;
  std::vector<WindowConfig> windows;
  std::vector<std::string> icons;

  // The window with this label, or null.
  const WindowConfig* window(std::string_view label) const;
};

// Parses a configuration text; fails with the reason (bad JSON, missing or
// ill-typed member, a version that is not a semantic version, no window).
Result<AppConfig> parse_app_config(std::string_view json);

// The compiled-in configuration, parsed anew on each call.
Result<AppConfig> load_app_config();

// Whether text is a semantic version (major.minor.patch[-pre][+build]).
bool is_semantic_version(std::string_view text);

}  // namespace nalvo::manifest
