/*
 * Answers the host's own commands through one shared table of replaceable functions, so every
 * system call here goes via local_env().
 */
#include "main/local_commands.h"

#include "platform/opener.h"
#include "platform/process.h"

namespace nalvo::main {

LocalEnv& local_env() {
  // Allocated once and never deleted, so it stays usable while other statics are destroyed at
  // exit.
  static LocalEnv* env = new LocalEnv{
      [](const std::string& p) { return platform::open_with_system_handler(p); },
      [] { return platform::current_executable_path(); },
      [](const std::string& exe) { return platform::spawn_detached(exe, {}); },
  };
  return *env;
}

Status open_external_path(const std::string& path) { return local_env().open(path); }

Status start_new_instance() {
  auto exe = local_env().current_exe();
  // Nothing is started unless the program's path is known; each failure gets its own prefix.
  if (!exe.ok()) return make_error("resolve current executable failed: " + exe.error());
  auto started = local_env().start_copy(exe.value());
  if (!started.ok()) return make_error("spawn restart process failed: " + started.error());
  return {};
}

nlohmann::ordered_json keyboard_input_status() {
  return {{"sourceId", "unsupported"}, {"isEnglish", true}, {"needsWarning", false}};
}

}  // namespace nalvo::main
