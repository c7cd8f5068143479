#include "main/app_context.h"

#include <stdexcept>

#include "shell/manifest/app_config.h"
#include "shell/manifest/grant.h"
#include "shell/manifest/manifest_data.h"
#include "shell/plugins/plugins.h"

namespace nalvo {

shell::AppSpec build_app_context() {
  auto config = manifest::load_app_config();
  if (!config) throw std::runtime_error("application configuration: " + config.error());
  auto grant = manifest::load_grant();
  if (!grant) throw std::runtime_error("permission grant: " + grant.error());
  const manifest::WindowConfig* window = config->windows.empty() ? nullptr : &config->windows.front();
  if (!window) throw std::runtime_error("application configuration: no window");

  shell::AppSpec spec;
  spec.window.label = window->label;
  spec.window.title = window->title;
  spec.window.width = window->width;
  spec.window.height = window->height;
  spec.window.min_width = window->min_width.value_or(0);
  spec.window.min_height = window->min_height.value_or(0);
  spec.window.resizable = window->resizable;
  spec.window.icon_png = std::string(manifest::kIconPng);
  spec.serve = plugins::make_file_server(config->csp);
  spec.grant = plugins::make_grant_check(*grant);
  spec.plugins = plugins::make_plugin_handler(*config, *grant);
  return spec;
}

}  // namespace nalvo
