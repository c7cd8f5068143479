// Engine launch: finds the engine script and a Node.js runtime, starts the
// engine with piped streams and starts its three pipe tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/channel.h"
#include "common/result.h"
#include "common/watch.h"
#include "platform/process.h"
#include "shell/shell.h"
#include "sidecar/relay.h"

namespace nalvo::sidecar {

inline constexpr const char* kEngineScript = "nalvo-engine.js";
// "source" of the host's own "sidecar:debug" events.
inline constexpr const char* HOST_DEBUG_SOURCE = "host";

// What the launch needs of the system; tests replace members.
struct LaunchEnv {
  bool windows = false;  // path separator and the "where" lookup
  std::function<std::optional<std::string>()> program_path;
  std::function<std::optional<std::string>()> resource_dir;  // nullopt: "."
  std::function<std::optional<std::string>()> current_dir;
  std::function<std::optional<std::string>(const std::string&)> env;
  std::function<bool(const std::string&)> exists;
  std::function<std::optional<std::string>()> where_node;  // first line of "where node"
  std::function<Result<std::unique_ptr<platform::Process>>(const platform::SpawnOptions&)> spawn;
  CuaDispatch cua;
  ConfigSink on_config;  // none: "config" events are only emitted
};
LaunchEnv default_launch_env();

// `path` in double quotes with backslashes and quotes escaped.
std::string debug_form(const std::string& path);

// The engine script's path: the first existing candidate, else the fallback.
std::string find_engine_script(const LaunchEnv& env);
// The runtime candidates for an engine path, in the order they are tried.
std::vector<std::string> node_candidates(const LaunchEnv& env, const std::string& engine_path);
std::string find_node_binary(const LaunchEnv& env);
std::string find_node_binary();
// The runtime that the output of "where node" names: its first line, decoded
// with U+FFFD for bad bytes and trimmed of white space; nullopt when empty.
std::optional<std::string> first_line_of_where(const std::string& output);

// Owns one engine process; dropping it ends that process at once.
class SidecarManager {
 public:
  explicit SidecarManager(LaunchEnv env = default_launch_env()) : env_(std::move(env)) {}
  virtual ~SidecarManager();
  SidecarManager(const SidecarManager&) = delete;
  SidecarManager& operator=(const SidecarManager&) = delete;

  // Finds, starts and connects the engine; blocks its thread for the file
  // checks and lookups. Fails with the texts of the launch; stores nothing then.
  virtual Status start(shell::App& app);
  virtual std::optional<std::uint32_t> child_pid() const;

  std::optional<Sender<std::string>> stdin_tx;
  std::optional<WatchReceiver<bool>> exit_rx;

 protected:
  LaunchEnv env_;
  std::unique_ptr<platform::Process> child_;
};

}  // namespace nalvo::sidecar
