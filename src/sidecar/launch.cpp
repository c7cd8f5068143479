/*
 * Locates the engine script and a Node.js runtime, starts the engine as a child process and
 * connects its three pipes to background tasks. System access goes through the callbacks of
 * LaunchEnv, so the searches run the same way against the real system or a replacement.
 * SidecarManager::start picks the script, tries the runtimes one after another, takes the pipes
 * from the child, and then hands each pipe to a blocking task. The child, the stdin sender and the
 * exit receiver are stored in the manager only after all three tasks have started, so a failed
 * start leaves those members as they were.
 */
#include "sidecar/launch.h"

#include <filesystem>

#include "common/runtime.h"
#include "common/utf8.h"
#include "platform/env.h"
#include "platform/lookup.h"
#include "platform/path_text.h"
#include "sidecar/host_log.h"

namespace nalvo::sidecar {

using Json = nlohmann::json;

std::optional<std::string> first_line_of_where(const std::string& output) {
  // Lossy: "where" may print in another code page.
  std::string out = to_valid_utf8(output);
  // Without a line break, find gives npos and substr takes the whole text. The view points into
  // `out`, so the result must be copied before returning.
  std::string_view first = std::string_view(out).substr(0, out.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  first = trim_unicode_white_space(first);
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

// Binds the callbacks to the real platform. on_config is left unset, so a caller that wants config
// events handled must fill it in.
LaunchEnv default_launch_env() {
  LaunchEnv e;
  e.windows = platform::is_windows();
  e.program_path = []() -> std::optional<std::string> {
    auto p = platform::current_executable_path();
    if (!p.ok()) return std::nullopt;
    return p.value();
  };
  // The shell has no resource folder of its own here: the program's folder
  // candidates cover where the script is shipped.
  e.resource_dir = []() -> std::optional<std::string> { return std::nullopt; };
  e.current_dir = [] { return platform::current_directory(); };
  e.env = [](const std::string& n) { return platform::get_env(n); };
  // symlink_status does not follow a final link, so a link whose target is gone still counts as
  // existing. Errors count as absence instead of throwing.
  e.exists = [](const std::string& p) {
    std::error_code ec;
    (void)std::filesystem::symlink_status(std::filesystem::path(std::u8string(p.begin(), p.end())), ec);
    return !ec;
  };
  // Copied into a local so that where_node holds the value and not a reference to `e`.
  bool win = e.windows;
  e.where_node = [win]() -> std::optional<std::string> {
    if (!win) return platform::find_program("node");  // own search of PATH
    auto r = platform::run_and_capture("where", {"node"});
    if (!r.ok() || r.value().exit_code != 0) return std::nullopt;
    return first_line_of_where(r.value().out);
  };
  e.spawn = [](const platform::SpawnOptions& o) { return platform::spawn(o); };
  e.cua = default_cua_dispatch();
  return e;
}

// Only backslashes and quotes are escaped, so C:\a becomes "C:\\a"; control bytes and bytes
// outside ASCII pass through unchanged.
std::string debug_form(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// For /opt/app/bin/prog the program folder is /opt/app/bin and its parent /opt/app. A location
// that cannot be determined leaves its slots in `c` empty, and the search skips them. The returned
// path may not exist, so callers have to check it themselves.
std::string find_engine_script(const LaunchEnv& env) {
  platform::PathText P{env.windows ? '\\' : '/'};
  std::optional<std::string> program_dir, program_parent;
  if (auto prog = env.program_path(); prog && !prog->empty()) program_dir = P.parent(*prog);
  if (program_dir) program_parent = P.parent(*program_dir);
  std::string resource = env.resource_dir().value_or(".");
  std::optional<std::string> cwd = env.current_dir(), cwd_parent;
  if (cwd) cwd_parent = P.parent(*cwd);

  // The index is the priority: beside the program, in the parent's Resources folder, in the
  // resource folder, then in and above the working directory.
  std::optional<std::string> c[8];
  if (program_dir) c[0] = P.join(*program_dir, {"sidecar", kEngineScript});
  if (program_dir) c[1] = P.join(*program_dir, {"_up_", "sidecar", kEngineScript});
  if (program_parent) c[2] = P.join(*program_parent, {"Resources", "sidecar", kEngineScript});
  if (program_parent) c[3] = P.join(*program_parent, {"Resources", "_up_", "sidecar", kEngineScript});
  c[4] = P.join(resource, {"sidecar", kEngineScript});
  c[5] = P.join(resource, {"_up_", "sidecar", kEngineScript});
  if (cwd) c[6] = P.join(*cwd, {"sidecar", kEngineScript});
  if (cwd_parent) c[7] = P.join(*cwd_parent, {"sidecar", kEngineScript});
  for (auto& p : c)
    if (p && env.exists(*p)) return *p;
  // Nothing exists, so a path is chosen for the error message. c[1] is filled whenever the program
  // folder is known, which makes the "_up_" path beside the program the one reported.
  for (int i : {1, 0, 3, 2})
    if (c[i]) return *c[i];
  // Reached only when the program folder is unknown; the path is relative to the working
  // directory.
  return std::string("sidecar/") + kEngineScript;
}

// Asks the system lookup first and then checks fixed install places, returning the first that
// exists. An unset variable drops its entry, except that the .volta entry is kept even with an
// empty home.
std::string find_node_binary(const LaunchEnv& env) {
  std::string home = env.env("HOME").value_or(env.env("USERPROFILE").value_or(""));
  std::vector<std::string> entries{"node"};
  auto add = [&](const char* var, const char* tail) {
    if (auto v = env.env(var)) entries.push_back(*v + tail);
  };
  add("ProgramFiles", "\\nodejs\\node.exe");
  add("ProgramFiles(x86)", "\\nodejs\\node.exe");
  add("APPDATA", "\\nvm\\current\\node.exe");
  entries.push_back(home + "\\.volta\\bin\\node.exe");
  add("LOCALAPPDATA", "\\fnm_multishells\\default\\node.exe");
  add("USERPROFILE", "\\scoop\\apps\\nodejs\\current\\node.exe");
  for (auto& e : entries) {
    // The bare name is a marker for the lookup and is not tested as a file; a failed lookup moves
    // on to the next entry.
    if (e == "node") {
      if (auto found = env.where_node()) return *found;
    } else if (env.exists(e)) {
      return e;
    }
  }
  // Last resort: the bare name, left for the spawn to resolve.
  return "node.exe";
}

std::string find_node_binary() { return find_node_binary(default_launch_env()); }

// The whole list is built before anything is tried, so the lookup in find_node_binary runs even if
// the runtime beside the engine would start. Duplicates are kept: "node.exe" appears twice when
// that search finds nothing.
std::vector<std::string> node_candidates(const LaunchEnv& env, const std::string& engine_path) {
  platform::PathText P{env.windows ? '\\' : '/'};
  std::string dir = P.parent(engine_path).value_or("");
  // As text: a folder name that is not UTF-8 shows its bad bytes as U+FFFD.
  std::vector<std::string> c{to_valid_utf8(P.join(dir, {"node"})), to_valid_utf8(P.join(dir, {"node.exe"}))};
  // Taken even when set to an empty string, which then costs one failed spawn.
  if (auto v = env.env("NODE_BINARY")) c.push_back(*v);
  c.push_back(find_node_binary(env));
  c.push_back("node");
  c.push_back("node.exe");
  if (auto v = env.env("ProgramFiles")) c.push_back(*v + "\\nodejs\\node.exe");
  if (auto v = env.env("ProgramFiles(x86)")) c.push_back(*v + "\\nodejs\\node.exe");
  if (auto v = env.env("LOCALAPPDATA")) c.push_back(*v + "\\Programs\\nodejs\\node.exe");
  return c;
}

SidecarManager::~SidecarManager() {
  if (child_) (void)child_->kill();
}

// Reports the stored child without checking that it still runs.
std::optional<std::uint32_t> SidecarManager::child_pid() const {
  if (!child_) return std::nullopt;
  return child_->pid();
}

Status SidecarManager::start(shell::App& app) {
  std::string engine = find_engine_script(env_);
  // Checked again because find_engine_script also returns paths that do not exist. Both debug
  // events go out before the check, so listeners see the path on failure too.
  bool exists = env_.exists(engine);
  log_info("Starting sidecar at: " + debug_form(engine));
  (void)app.emit("sidecar:debug", Json{{"message", "Sidecar engine path: " + debug_form(engine)}, {"source", HOST_DEBUG_SOURCE}});
  (void)app.emit("sidecar:debug",
                 Json{{"message", std::string("Engine file exists: ") + (exists ? "true" : "false")}, {"source", HOST_DEBUG_SOURCE}});
  if (!exists)
    return make_error("Sidecar engine not found at " + debug_form(engine) +
                      ". Ensure bundle.resources includes ../sidecar/nalvo-engine.js");

  std::vector<std::string> tried;
  std::unique_ptr<platform::Process> child;
  // The first candidate that spawns wins. One that starts and then exits by itself is not followed
  // by another try.
  for (const auto& cand : node_candidates(env_, engine)) {
    log_info("Trying node binary: " + cand);
    auto p = env_.spawn({cand, {engine}, true, true});
    if (p.ok()) {
      child = std::move(p).value();
      break;
    }
    tried.push_back(cand + " -> " + p.error());
  }
  if (!child) {
    std::string all;
    for (std::size_t i = 0; i < tried.size(); ++i) all += (i ? "; " : "") + tried[i];
    return make_error("Failed to spawn sidecar with any node binary. Tried: " + all);
  }
  // Used while `child` is still local: it ends the process before reporting, and no member has
  // been touched yet.
  auto fail = [&](const char* text) -> Status {
    (void)child->kill();
    return make_error(text);
  };
  auto out = std::move(child->stdout_pipe);
  auto err = std::move(child->stderr_pipe);
  auto in = std::move(child->stdin_pipe);
  if (!out) return fail("Failed to capture sidecar stdout");
  if (!err) return fail("Failed to capture sidecar stderr");
  if (!in) return fail("Failed to capture sidecar stdin");

  // The manager keeps `tx` and the stdin task gets the receiving end. The stdout task gets a copy
  // of the sender, so it can queue lines for the engine as well.
  auto [tx, rx] = make_channel<std::string>(kStdinChannelCapacity);
  auto [exit_tx, exit_rx_] = make_watch(false);
  auto& rt = Runtime::global();
  // Both reader tasks keep this raw pointer, so the app must outlive them.
  shell::App* appp = &app;
  // std::function wants copies: the move-only ends travel in shared holders.
  auto in_h = std::make_shared<std::unique_ptr<platform::WritePipe>>(std::move(in));
  auto rx_h = std::make_shared<Receiver<std::string>>(std::move(rx));
  auto out_h = std::make_shared<std::unique_ptr<platform::ReadPipe>>(std::move(out));
  auto err_h = std::make_shared<std::unique_ptr<platform::ReadPipe>>(std::move(err));
  auto tx2 = std::make_shared<Sender<std::string>>(tx);
  auto exit_out = std::make_shared<WatchSender<bool>>(exit_tx);
  auto exit_err = std::make_shared<WatchSender<bool>>(exit_tx);
  exit_tx.reset();  // the two readers hold the only senders
  // Copied so that the tasks do not refer to the manager, which may be destroyed while they still
  // run.
  CuaDispatch cua = env_.cua;
  ConfigSink on_config = env_.on_config;
  Status started = rt.spawn_blocking([in_h, rx_h] { write_sidecar_stdin(std::move(*in_h), std::move(*rx_h)); });
  if (started.ok())
    started = rt.spawn_blocking([appp, out_h, tx2, exit_out, cua, on_config] {
      read_sidecar_stdout(*appp, std::move(*out_h), std::move(*tx2), std::move(*exit_out), cua, on_config);
    });
  else
    rx_h.reset();
  if (started.ok())
    started = rt.spawn_blocking([appp, err_h, exit_err] { read_sidecar_stderr(*appp, std::move(*err_h), std::move(*exit_err)); });
  // Earlier tasks may already be running with their pipes at this point; the child is killed and
  // the members stay untouched.
  if (!started.ok()) {
    (void)child->kill();
    return make_error(started.error());
  }
  // From here on the destructor is what ends the process.
  child_ = std::move(child);
  stdin_tx = std::move(tx);
  exit_rx = std::move(exit_rx_);
  return {};
}

}  // namespace nalvo::sidecar
