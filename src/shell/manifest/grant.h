// The window's permission grant (manifest/grant.json): which commands of the
// shell and its plug-ins ("plugin:<group>|<command>") a page may call, from
// which window and origin, and with which file-system scopes.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nalvo::manifest {

enum class Context { Local, Remote };

// Allow and deny lists of path patterns (glob_match).
struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct GrantEntry {
  std::string command;               // "plugin:fs|read_file"
  std::vector<std::string> windows;  // label patterns
  std::vector<std::string> webviews;
  Context context = Context::Local;
  std::optional<std::string> scope;  // key into Grant::scopes, e.g. "fs|read_file"
};

struct Grant {
  std::vector<GrantEntry> allowed;
  std::vector<std::string> denied;           // commands, refused whatever allows them
  std::map<std::string, Scope> scopes;        // command scopes
  std::map<std::string, Scope> global_scopes; // per group, for all its commands
  bool check_app_commands = false;
};

// Where a call comes from: the calling window's label, and whether its page
// is ours (our scheme, main frame) rather than a remote address.
struct Caller {
  std::string_view window_label;
  bool local = false;
};

// The scopes handed to an allowed command: its matching entries' command
// scopes together with its group's global scope.
struct GrantedScopes {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

Result<Grant> parse_grant(std::string_view json);
Result<Grant> load_grant();  // the compiled-in grant

// Allowed: the scopes; refused: "Command <name> not allowed by ACL". The
// program's own commands (names without "plugin:") pass unchecked unless the
// grant checks them.
Result<GrantedScopes> check_command(const Grant& grant, std::string_view command,
                                    const Caller& caller);

// Whether an absolute, normalised path is inside the scopes: some allow
// pattern matches and no deny pattern does.
bool path_in_scope(const GrantedScopes& scopes, const std::filesystem::path& path);

}  // namespace nalvo::manifest
