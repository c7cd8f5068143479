/*
 * Decides whether a page may run a command and which paths it may then touch. parse_grant flattens
 * the JSON grant into one entry per allowed command; check_command matches a command and its
 * caller against those entries and collects path patterns; path_in_scope tests a path against what
 * was collected. A plugin command that no entry matches is refused, and a deny outweighs an allow
 * at both steps.
 */
#include "shell/manifest/grant.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "shell/manifest/glob.h"
#include "shell/manifest/manifest_data.h"

namespace nalvo::manifest {
namespace {

using Json = nlohmann::json;
constexpr std::string_view kPluginPrefix = "plugin:";

// Either list may be missing and is then empty, but an entry without a "path" string throws, which
// parse_grant reports as an invalid grant.
Scope read_scope(const Json& j) {
  Scope s;
  const Json allow = j.value("allow", Json::array());
  const Json deny = j.value("deny", Json::array());
  for (const Json& v : allow) s.allow.push_back(v.at("path").get<std::string>());
  for (const Json& v : deny) s.deny.push_back(v.at("path").get<std::string>());
  return s;
}

// "plugin:fs|read_file" -> "fs"; empty when the name has no group.
std::string_view group_of(std::string_view command) {
  if (command.substr(0, kPluginPrefix.size()) != kPluginPrefix) return {};
  command.remove_prefix(kPluginPrefix.size());
  auto bar = command.find('|');
  return bar == std::string_view::npos ? std::string_view{} : command.substr(0, bar);
}

}  // namespace

Result<Grant> parse_grant(std::string_view text) {
  try {
    Json j = Json::parse(text);
    Grant g;
    g.check_app_commands = j.value("checkAppCommands", false);
    auto windows = j.at("windows").get<std::vector<std::string>>();
    auto webviews = j.value("webviews", std::vector<std::string>{});
    std::string context = j.value("context", std::string("local"));
    if (context != "local" && context != "remote")
      return make_error("grant context must be \"local\" or \"remote\": " + context);
    // Kept in a named variable because items() only refers to the object; a temporary could be
    // gone while the loop still walks it.
    const Json scopes = j.value("scopes", Json::object());
    for (auto& [key, value] : scopes.items()) g.scopes[key] = read_scope(value);
    const Json global_scopes = j.value("globalScopes", Json::object());
    for (auto& [key, value] : global_scopes.items()) g.global_scopes[key] = read_scope(value);
    for (auto& [group, commands] : j.at("allow").items()) {
      for (const Json& c : commands) {
        GrantEntry e;
        // Scopes are keyed without the prefix: "read_file" under "fs" looks up "fs|read_file",
        // while the entry's command is "plugin:fs|read_file".
        std::string local_name = group + "|" + c.get<std::string>();
        e.command = std::string(kPluginPrefix) + local_name;
        e.windows = windows;
        e.webviews = webviews;
        e.context = context == "local" ? Context::Local : Context::Remote;
        // Set only when the key exists, which is what lets check_command use scopes.at() on it.
        if (g.scopes.count(local_name)) e.scope = local_name;
        g.allowed.push_back(std::move(e));
      }
    }
    const Json denied = j.value("deny", Json::array());
    // Taken as written, so a denied plugin command must carry its "plugin:" prefix here, unlike
    // the names under "allow".
    for (const Json& d : denied) g.denied.push_back(d.get<std::string>());
    return g;
  } catch (const Json::exception& e) {
    return make_error(std::string("permission grant is invalid: ") + e.what());
  }
}

Result<Grant> load_grant() { return parse_grant(kGrantJson); }

Result<GrantedScopes> check_command(const Grant& grant, std::string_view command,
                                    const Caller& caller) {
  bool plugin = command.substr(0, kPluginPrefix.size()) == kPluginPrefix;
  // Comes before the deny list, which therefore counts for an app command only when
  // checkAppCommands is on.
  if (!plugin && !grant.check_app_commands) return GrantedScopes{};

  auto refused = [&] {
    return make_error("Command " + std::string(command) + " not allowed by ACL");
  };
  if (std::find(grant.denied.begin(), grant.denied.end(), command) != grant.denied.end())
    return refused();

  GrantedScopes out;
  bool allowed = false;
  // Goes on after a match, since several entries may fit the same caller and their patterns add
  // up.
  for (const auto& e : grant.allowed) {
    if (e.command != command) continue;
    if ((e.context == Context::Local) != caller.local) continue;
    // Labels are glob patterns, and an entry with an empty window list matches no caller.
    bool window_ok = std::any_of(e.windows.begin(), e.windows.end(), [&](const std::string& p) {
      return glob_match(p, caller.window_label);
    });
    if (!window_ok) continue;
    allowed = true;
    if (e.scope) {
      const Scope& s = grant.scopes.at(*e.scope);
      out.allow.insert(out.allow.end(), s.allow.begin(), s.allow.end());
      out.deny.insert(out.deny.end(), s.deny.begin(), s.deny.end());
    }
  }
  if (!allowed) return refused();
  // Added only once an entry has allowed the command, so a group's global scope widens or narrows
  // paths but never grants a command by itself.
  if (auto it = grant.global_scopes.find(std::string(group_of(command))); it != grant.global_scopes.end()) {
    out.allow.insert(out.allow.end(), it->second.allow.begin(), it->second.allow.end());
    out.deny.insert(out.deny.end(), it->second.deny.begin(), it->second.deny.end());
  }
  return out;
}

bool path_in_scope(const GrantedScopes& scopes, const std::filesystem::path& path) {
  // The generic form has "/" separators on Windows too, which the glob rules for "*" and "?"
  // depend on.
  const std::string p = path.generic_string();
  auto matches = [&](const std::string& pattern) { return glob_match(pattern, p); };
  if (std::any_of(scopes.deny.begin(), scopes.deny.end(), matches)) return false;
  return std::any_of(scopes.allow.begin(), scopes.allow.end(), matches);
}

}  // namespace nalvo::manifest
