/*
 * Answers the page's plug-in calls for the program's version and name and for reading files and
 * directories, and holds the parsing and answer format of the open dialog. A read call goes from
 * the handler, which fetches the scopes from the grant, to one of three functions that resolve the
 * path against those scopes before touching the disk. The factories at the end return closures
 * that own their copies of the configuration, grant and loggers, so they can outlive the call that
 * made them.
 */
#include "shell/plugins/plugins.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/errno_text.h"
#include "common/json_describe.h"
#include "shell/embedded/serve.h"
#include "common/utf8.h"

namespace nalvo::plugins {
namespace fs = std::filesystem;
namespace {

std::string arg_error(std::string_view command, std::string_view key, const std::string& detail) {
  return invalid_args(command, key, detail);
}

// The text member key of args, or the argument error.
Result<std::string> text_arg(std::string_view command, const Json& args, std::string_view key) {
  // Arguments that are not an object count as lacking the key, so an array gets the "missing
  // required key" error. A null value is present and fails the string check below.
  auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end())
    return make_error(arg_error(command, key, "command " + std::string(command) +
                                                  " missing required key " + std::string(key)));
  if (!it->is_string())
    return make_error(arg_error(command, key, "invalid type: " + describe_json_value(*it) + ", expected a string"));
  return it->get<std::string>();
}

// File names need not be valid UTF-8, but the result goes into JSON, whose serialiser throws on
// invalid text by default.
std::string utf8_of(const fs::path& p) {
  auto u = p.u8string();
  return to_valid_utf8(std::string_view(reinterpret_cast<const char*>(u.data()), u.size()));
}

Result<std::string> read_whole(const fs::path& p) {
  std::error_code ec;
  // Asked first because some platforms open a directory as a stream without error. If the question
  // itself fails the answer is false, and the open below reports the problem.
  if (fs::is_directory(p, ec)) return make_error("failed to read " + utf8_of(p) + ": it is a directory");
  std::ifstream in(p, std::ios::binary);
  if (!in) return make_error("failed to read " + utf8_of(p) + ": " + errno_text());
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return make_error("failed to read " + utf8_of(p) + ": read error");
  return bytes;
}

}  // namespace

Json app_version(const manifest::AppConfig& config) { return config.version; }
Json app_name(const manifest::AppConfig& config) { return config.product_name; }

// Every file command gets its path through here. The path need not exist: the checks work on its
// text alone, and a missing file shows up only when it is read.
Result<fs::path> resolve_fs_path(std::string_view command, const Json& args,
                                 const manifest::GrantedScopes& scopes, shell::MembersRead* read) {
  shell::note_read(read, "path", "text");
  auto text = text_arg(command, args, "path");
  if (!text) return make_error(text.error());
  std::string clean = to_valid_utf8(*text);
  fs::path p(std::u8string(clean.begin(), clean.end()));
  if (clean.empty() || !p.is_absolute()) return make_error("path must be absolute: " + clean);
  p = p.lexically_normal();
  if (!manifest::path_in_scope(scopes, p)) return make_error("forbidden path: " + utf8_of(p));
  return p;
}

Result<Json> fs_read_file(const Json& args, const manifest::GrantedScopes& scopes) {
  auto p = resolve_fs_path("read_file", args, scopes);
  if (!p) return make_error(p.error());
  auto bytes = read_whole(*p);
  if (!bytes) return make_error(bytes.error());
  Json out = Json::array();
  // Reserves in the underlying vector, since each byte becomes a JSON value of its own.
  out.get_ref<Json::array_t&>().reserve(bytes->size());
  // The unsigned type keeps bytes from 0x80 up positive: 0xff becomes 255, not -1. An empty file
  // gives an empty array.
  for (unsigned char b : *bytes) out.push_back(b);
  return out;
}

Result<Json> fs_read_text_file(const Json& args, const manifest::GrantedScopes& scopes) {
  auto p = resolve_fs_path("read_text_file", args, scopes);
  if (!p) return make_error(p.error());
  auto bytes = read_whole(*p);
  if (!bytes) return make_error(bytes.error());
  // Refused rather than repaired, so the page never gets text that differs from the file;
  // read_file returns the bytes of such a file.
  if (!is_valid_utf8(*bytes))
    return make_error("file is not valid UTF-8 text: " + utf8_of(*p));
  return Json(std::move(*bytes));
}

Result<Json> fs_read_dir(const Json& args, const manifest::GrantedScopes& scopes) {
  auto p = resolve_fs_path("read_dir", args, scopes);
  if (!p) return make_error(p.error());
  std::error_code ec;
  fs::directory_iterator it(*p, ec);
  if (ec) return make_error("failed to read directory " + utf8_of(*p) + ": " + ec.message());
  Json out = Json::array();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return make_error("failed to read directory " + utf8_of(*p) + ": " + ec.message());
    std::error_code sec;
    // Does not follow links: a link to a directory has only isSymlink set. If the status cannot be
    // read, the entry is still listed with all three flags false.
    auto st = it->symlink_status(sec);
    out.push_back(Json{{"name", utf8_of(it->path().filename())},
                       {"isDirectory", fs::is_directory(st)},
                       {"isFile", fs::is_regular_file(st)},
                       {"isSymlink", fs::is_symlink(st)}});
  }
  // A failed increment turns the iterator into the end iterator and so leaves the loop; without
  // this check a partial listing would pass for a complete one.
  if (ec) return make_error("failed to read directory " + utf8_of(*p) + ": " + ec.message());
  return out;
}

// Absent and null members keep their defaults, and arguments that are not an object give all
// defaults. A member of the wrong type fails the whole call.
Result<DialogOpenOptions> parse_dialog_open(const Json& args, shell::MembersRead* read) {
  DialogOpenOptions o;
  if (!args.is_object()) return o;
  auto flag = [&](const char* key, bool& out) -> Result<void> {
    shell::note_read(read, key, "bool?");
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return {};
    if (!it->is_boolean())
      return make_error(arg_error("open", key, "invalid type: " + describe_json_value(*it) + ", expected a boolean"));
    out = it->get<bool>();
    return {};
  };
  auto opt_text = [&](const char* key, std::optional<std::string>& out) -> Result<void> {
    shell::note_read(read, key, "text?");
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return {};
    if (!it->is_string())
      return make_error(arg_error("open", key, "invalid type: " + describe_json_value(*it) + ", expected a string"));
    out = it->get<std::string>();
    return {};
  };
  // The braced list runs all four readers, left to right, before the loop looks at a result. Each
  // member is therefore noted even when an earlier one is wrong, and the first error in this order
  // is returned.
  for (auto r : {flag("multiple", o.multiple), flag("directory", o.directory), opt_text("title", o.title),
                 opt_text("defaultPath", o.default_path)})
    if (!r) return make_error(r.error());
  shell::note_read(read, "filters", "list?");
  if (auto it = args.find("filters"); it != args.end() && !it->is_null()) {
    const std::string bad = arg_error("open", "filters", "expected a list of {name, extensions}");
    if (!it->is_array()) return make_error(bad);
    for (const Json& f : *it) {
      // One bad entry refuses the whole list. An empty extensions list is accepted, and further
      // members of an entry are ignored.
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array())
        return make_error(bad);
      DialogFilter df{f["name"].get<std::string>(), {}};
      for (const Json& e : f["extensions"]) {
        if (!e.is_string()) return make_error(bad);
        df.extensions.push_back(e.get<std::string>());
      }
      o.filters.push_back(std::move(df));
    }
  }
  return o;
}

// The shape follows the request, not the number chosen: one file "/a" is answered as "/a", or as
// ["/a"] when multiple was asked for. No choice gives null in both cases.
Json dialog_open_answer(const DialogOpenOptions& options, const std::vector<std::string>& chosen) {
  if (chosen.empty()) return nullptr;
  if (!options.multiple) return chosen.front();
  return Json(chosen);
}

// The handler returns true once it has answered, with a result or an error, and false without
// answering for a command it does not know, such as "plugin:dialog|open".
shell::PluginHandler make_plugin_handler(manifest::AppConfig config, manifest::Grant grant) {
  return [config = std::move(config), grant = std::move(grant)](shell::App&, shell::Invocation& inv) {
    const std::string& cmd = inv.cmd;
    if (cmd == "plugin:app|version") return inv.responder.resolve(app_version(config)), true;
    if (cmd == "plugin:app|name") return inv.responder.resolve(app_name(config)), true;
    using Read = Result<Json> (*)(const Json&, const manifest::GrantedScopes&);
    // The three readers share one signature, so the payload check, scopes and answer below are
    // written once. A new reader needs only a line here.
    Read read = cmd == "plugin:fs|read_file"        ? &fs_read_file
                : cmd == "plugin:fs|read_text_file" ? &fs_read_text_file
                : cmd == "plugin:fs|read_dir"       ? &fs_read_dir
                                                    : nullptr;
    if (!read) return false;
    if (!inv.payload) {
      // "plugin:fs|read_file" becomes "read_file", the name the argument errors use. The bar is
      // there, as only the three names above get this far.
      std::string name = cmd.substr(cmd.find('|') + 1);
      inv.responder.reject(arg_error(name, "path", "command " + name +
                                                      " expected a value for key path but the IPC call used a bytes payload"),
                           shell::ErrorKind::InvalidArgs);
      return true;
    }
    // The backend let the call through; the scopes come from the same grant.
    auto scopes = manifest::check_command(grant, cmd, manifest::Caller{config.windows.front().label, true});
    if (!scopes) return inv.responder.reject(scopes.error(), shell::ErrorKind::Refused), true;
    auto r = read(*inv.payload, *scopes);
    if (r) inv.responder.resolve(std::move(*r));
    else inv.responder.reject(r.error());
    return true;
  };
}

// An empty string means allowed, otherwise it is the refusal text. The scopes found on the way are
// dropped; the plug-in handler looks them up again for the commands that read files.
shell::GrantCheck make_grant_check(manifest::Grant grant) {
  return [grant = std::move(grant)](const std::string& cmd, const std::string& label, bool local) {
    auto r = manifest::check_command(grant, cmd, manifest::Caller{label, local});
    return r ? std::string() : r.error();
  };
}

// The options are built anew for each request, as the origin changes with it while policy and
// loggers stay the same. The response is local, so its strings and headers are moved out rather
// than copied.
shell::FileServer make_file_server(std::string policy, LogLine debug_log, LogLine error_log) {
  return [policy = std::move(policy), debug_log = std::move(debug_log), error_log = std::move(error_log)](
             std::string_view path, std::string_view origin) {
    embedded::ServeOptions o;
    o.policy = policy;
    o.origin = origin;
    o.debug_log = debug_log;
    o.error_log = error_log;
    embedded::Response r = embedded::serve(embedded::app_assets(), path, o);
    return shell::ServedFile{r.status, std::move(r.content_type), std::move(r.headers), std::move(r.body)};
  };
}

}  // namespace nalvo::plugins
