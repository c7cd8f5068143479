// The shell's plug-in commands that the page calls ("plugin:<group>|<cmd>"),
// as portable functions over the call's JSON arguments. The grant has been
// checked before any of these runs (manifest/grant.h); file paths reach the
// file system only here, and only inside the scopes the grant handed over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/app_definition.h"
#include "shell/manifest/app_config.h"
#include "shell/manifest/grant.h"
#include "shell/members_read.h"

namespace nalvo::plugins {

using Json = nlohmann::json;

// "plugin:app|version": the configured version, e.g. "3.0.3-alpha.10".
Json app_version(const manifest::AppConfig& config);
// "plugin:app|name": the product name, "Nalvo-Flarecrest".
Json app_name(const manifest::AppConfig& config);

// The path argument of an fs command turned into the path to open: a
// non-empty absolute path, normalised ("a/./b/../c" -> "a/c"), and inside
// scopes; otherwise the error text.
// `read`, here and below, when given, gets the members looked up.
Result<std::filesystem::path> resolve_fs_path(std::string_view command, const Json& args,
                                               const manifest::GrantedScopes& scopes,
                                               shell::MembersRead* read = nullptr);

// "plugin:fs|read_file" {path}: the file's bytes as a JSON array of numbers
// 0..255 (the page makes a Uint8Array of it).
Result<Json> fs_read_file(const Json& args, const manifest::GrantedScopes& scopes);
// "plugin:fs|read_text_file" {path}: the file as a JSON string; fails when
// the bytes are not valid UTF-8.
Result<Json> fs_read_text_file(const Json& args, const manifest::GrantedScopes& scopes);
// "plugin:fs|read_dir" {path}: [{name, isDirectory, isFile, isSymlink}] in the
// order the system lists them; a symbolic link is reported as such, not
// followed. Names that are not UTF-8 have their bad bytes replaced.
Result<Json> fs_read_dir(const Json& args, const manifest::GrantedScopes& scopes);

// "plugin:dialog|open" {multiple?, directory?, filters?: [{name, extensions}],
// title?, defaultPath?}. The backend shows the system dialog with these.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots, e.g. "png"
};
struct DialogOpenOptions {
  bool multiple = false;
  bool directory = false;
  std::vector<DialogFilter> filters;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};
Result<DialogOpenOptions> parse_dialog_open(const Json& args, shell::MembersRead* read = nullptr);
// The answer: null when cancelled (nothing chosen), else one path, or a list
// of paths when multiple.
Json dialog_open_answer(const DialogOpenOptions& options, const std::vector<std::string>& chosen);

// The plug-in commands that need no window: app version and name, and the
// three fs reads. Returns false for any other name (the backend handles the
// event, window and dialog commands itself). Answers on the calling thread.
shell::PluginHandler make_plugin_handler(manifest::AppConfig config, manifest::Grant grant);

// The grant check in the form the backend takes.
shell::GrantCheck make_grant_check(manifest::Grant grant);

// Serves the compiled-in page under the configured policy (nalvo_embedded_dist).
// debug_log gets each candidate path that missed, error_log each request that
// could not be answered with a file; either may be empty.
using LogLine = std::function<void(const std::string&)>;
shell::FileServer make_file_server(std::string policy, LogLine debug_log = {}, LogLine error_log = {});

}  // namespace nalvo::plugins
