/*
 * Turns the configuration JSON into an AppConfig and checks it before anyone can use it. Reading
 * relies on the JSON library's exceptions, which parse_app_config catches and turns into an error
 * result, so a caller gets either a complete configuration or a reason. load_app_config sends the
 * compiled-in text down the same path.
 */
#include "shell/manifest/app_config.h"

#include <nlohmann/json.hpp>

#include <regex>

#include "shell/manifest/manifest_data.h"

namespace nalvo::manifest {
namespace {

using Json = nlohmann::json;

// An absent key leaves out as it was, so the struct's default stands: a window without "width"
// stays 800 wide. A present null or ill-typed value throws instead.
template <typename T>
void read_opt(const Json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end()) out = it->get<T>();
}

}  // namespace

const WindowConfig* AppConfig::window(std::string_view label) const {
  // The first match wins if labels repeat. The pointer refers into windows and dies with the
  // configuration or when that vector changes.
  for (const auto& w : windows)
    if (w.label == label) return &w;
  return nullptr;
}

bool is_semantic_version(std::string_view text) {
  // Static, so the pattern is compiled once. Numbers take no leading zeros: "3.0.3-alpha.10"
  // passes, "1.02.3" and "1.0.0-01" fail, while "1.0.0+01" passes because build parts may have
  // them.
  static const std::regex kSemver(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*))"
      R"((-(0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(\.(0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*)?)"
      R"((\+[0-9a-zA-Z-]+(\.[0-9a-zA-Z-]+)*)?$)");
  return std::regex_match(text.begin(), text.end(), kSemver);
}

Result<AppConfig> parse_app_config(std::string_view text) {
  try {
    Json j = Json::parse(text);
    AppConfig c;
    c.product_name = j.at("productName").get<std::string>();
    c.version = j.at("version").get<std::string>();
    c.identifier = j.at("identifier").get<std::string>();
    if (auto p = j.find("package"); p != j.end()) {
      read_opt(*p, "name", c.package_name);
      read_opt(*p, "description", c.package_description);
    }
    const Json& sec = j.at("security");
    c.csp = sec.at("csp").get<std::string>();
    read_opt(sec, "amendPagePolicy", c.amend_page_policy);
    read_opt(j, "icons", c.icons);
    for (const Json& w : j.at("windows")) {
      WindowConfig wc;
      read_opt(w, "label", wc.label);
      read_opt(w, "url", wc.url);
      read_opt(w, "title", wc.title);
      read_opt(w, "width", wc.width);
      read_opt(w, "height", wc.height);
      // Left empty when absent, so that no minimum stays distinct from a minimum of 0.
      if (w.contains("minWidth")) wc.min_width = w["minWidth"].get<int>();
      if (w.contains("minHeight")) wc.min_height = w["minHeight"].get<int>();
      read_opt(w, "resizable", wc.resizable);
      read_opt(w, "maximizable", wc.maximizable);
      read_opt(w, "minimizable", wc.minimizable);
      read_opt(w, "closable", wc.closable);
      read_opt(w, "visible", wc.visible);
      read_opt(w, "focus", wc.focus);
      read_opt(w, "decorations", wc.decorations);
      read_opt(w, "acceptFirstMouse", wc.accept_first_mouse);
      read_opt(w, "zoomHotkeys", wc.zoom_hotkeys);
      c.windows.push_back(std::move(wc));
    }
    if (!is_semantic_version(c.version))
      return make_error("application version is not a semantic version: " + c.version);
    // at() above throws only when "windows" is missing; an empty list gets through the loop and
    // has to be caught here.
    if (c.windows.empty()) return make_error("application configuration lists no window");
    return c;
  } catch (const Json::exception& e) {
    return make_error(std::string("application configuration is invalid: ") + e.what());
  }
}

Result<AppConfig> load_app_config() { return parse_app_config(kAppConfigJson); }

}  // namespace nalvo::manifest
