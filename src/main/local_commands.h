// Commands the host answers itself: ping, open_path, restart_app,
// get_keyboard_input_status.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace nalvo::main {

// What the local commands need of the system; tests replace the members.
struct LocalEnv {
  std::function<Status(const std::string&)> open;        // system default handler
  std::function<Result<std::string>()> current_exe;      // full path of this program
  std::function<Status(const std::string&)> start_copy;  // start that program, detached, no args
};
LocalEnv& local_env();

// Opens a file, folder or address with the system's default handler, handing
// it over as one argument (no shell); fails with the opener's own error text.
Status open_external_path(const std::string& path);

// Starts a new instance of this program; the caller then requests exit 0.
Status start_new_instance();

// {"sourceId":"unsupported","isEnglish":true,"needsWarning":false}
nlohmann::ordered_json keyboard_input_status();

}  // namespace nalvo::main
