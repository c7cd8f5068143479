/*
 * Loads the configuration, the grant and the icon, and fills one AppDefinition from them. Each
 * load is checked before its result is used, and a failure is thrown with a prefix naming the
 * piece. The file server, grant check and plug-in handler are made last, once nothing is left to
 * check here.
 */
#include "main/app_context.h"

#include <stdexcept>

#include "log/log.h"
#include "shell/manifest/app_config.h"
#include "shell/manifest/grant.h"
#include "shell/manifest/icon.h"
#include "shell/manifest/manifest_data.h"
#include "shell/plugins/plugins.h"
#include "sidecar/host_log.h"

namespace nalvo {

shell::AppDefinition build_app_context() {
  auto config = manifest::load_app_config();
  if (!config) throw std::runtime_error("application configuration: " + config.error());
  auto grant = manifest::load_grant();
  if (!grant) throw std::runtime_error("permission grant: " + grant.error());
  // Only the first configured window is used. The pointer leads into config, so config must not be
  // moved from or changed while the fields below are copied.
  const manifest::WindowConfig* window = config->windows.empty() ? nullptr : &config->windows.front();
  if (!window) throw std::runtime_error("application configuration: no window");

  shell::AppDefinition definition;
  definition.window.label = window->label;
  definition.window.title = window->title;
  definition.window.width = window->width;
  definition.window.height = window->height;
  // A minimum size that is not configured becomes 0.
  definition.window.min_width = window->min_width.value_or(0);
  definition.window.min_height = window->min_height.value_or(0);
  definition.window.resizable = window->resizable;
  definition.window.zoom_hotkeys = window->zoom_hotkeys;
  auto icon = manifest::first_icon_image(manifest::kIconIco);
  if (!icon) throw std::runtime_error("window icon: " + icon.error());
  definition.window.icon_width = icon->width;
  definition.window.icon_height = icon->height;
  // The pixels are moved, not copied, so icon->rgba must not be read after this.
  definition.window.icon_rgba = std::move(icon->rgba);
  // A path that names no file misses three times: debug only.
  definition.serve = plugins::make_file_server(
      config->csp, [](const std::string& line) { if (log::debug_enabled()) sidecar::log_info(line); },
      [](const std::string& line) { sidecar::log_error(line); });
  definition.grant = plugins::make_grant_check(*grant);
  definition.plugins = plugins::make_plugin_handler(*config, *grant);
  return definition;
}

}  // namespace nalvo
