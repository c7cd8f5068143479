/*
 * Runs a caller's AppleScript through osascript and turns its output and exit status into an
 * answer. Script errors raised while running are caught by the wrapper and come back as text, so
 * success depends on the "ERROR:" prefix as well as the exit status.
 */
#include "apple_script.h"

#include "unicode.h"

namespace kinevo {

// A script that returns a value itself leaves before the "OK" line, so its own value becomes the
// output.
std::string wrap_apple_script(const std::string& script) {
  return "try\n    " + script +
         "\n    return \"OK\""
         "\non error errMsg"
         "\n    return \"ERROR: \" & errMsg"
         "\nend try";
}

ActionResponse handleAppleScript(const std::optional<Params>& params, Platform& platform) {
  auto script = string_param(params, "script");
  if (!script) return ActionResponse::failure("Missing required param: script");
  auto run = platform.run_process(platform.osascript_path(), {"-e", wrap_apple_script(*script)});
  if (!run) return ActionResponse::failure("Failed to run osascript: " + run.error());

  // Output that isn't UTF-8 counts as no output.
  auto text = [](const std::string& bytes) {
    return unicode::is_valid_utf8(bytes) ? unicode::trim_white_space(bytes) : std::string();
  };
  std::string out = text(run->standard_output);
  std::string err = text(run->standard_error);

  // A run that fails (a script that doesn't compile, osascript killed) is a
  // failure whatever it printed.
  if (run->exit_status != 0) {
    if (!err.empty()) return ActionResponse::failure(err);
    if (!out.empty()) return ActionResponse::failure(out);
    return ActionResponse::failure("osascript failed with exit status " + std::to_string(run->exit_status));
  }
  std::string result = out.empty() ? err : out;
  // Only the start is tested, colon included: "ERRORS are fine" is a success.
  if (result.rfind("ERROR:", 0) == 0) return ActionResponse::failure(result);
  return ActionResponse::success({{"output", result}});
}

}  // namespace kinevo
