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

  shell::AppSpec app_spec;
  app_spec.window.label = window->label;
  app_spec.window.title = window->title;
  app_spec.window.width = window->width;
  app_spec.window.height = window->height;
  app_spec.window.min_width = window->min_width.value_or(0);
  app_spec.window.min_height = window->min_height.value_or(0);
  app_spec.window.resizable = window->resizable;
  app_spec.window.icon_png = std::string(manifest::kIconPng);
  app_spec.serve = plugins::make_file_server(config->csp);
  app_spec.grant = plugins::make_grant_check(*grant);
  app_spec.plugins = plugins::make_plugin_handler(*config, *grant);
  return app_spec;
}

}  // namespace nalvo
