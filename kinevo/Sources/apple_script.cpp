#include "apple_script.h"

#include "unicode.h"

namespace kinevo {

std::string wrapAppleScript(const std::string& script) {
  return "try\n    " + script +
         "\n    return \"OK\""
         "\non error errMsg"
         "\n    return \"ERROR: \" & errMsg"
         "\nend try";
}

ActionResponse handleAppleScript(const std::optional<Params>& params, Platform& platform) {
  auto script = stringParam(params, "script");
  if (!script) return ActionResponse::failure("Missing required param: script");
  auto run = platform.runProcess(platform.osascriptPath(), {"-e", wrapAppleScript(*script)});
  if (!run) return ActionResponse::failure("Failed to run osascript: " + run.error());

  // Output that isn't UTF-8 counts as no output.
  auto text = [](const std::string& bytes) {
    return unicode::isValidUtf8(bytes) ? unicode::trimWhiteSpace(bytes) : std::string();
  };
  std::string out = text(run->standardOutput);
  std::string err = text(run->standardError);

  // A run that fails (a script that doesn't compile, osascript killed) is a
  // failure whatever it printed.
  if (run->exitStatus != 0) {
    if (!err.empty()) return ActionResponse::failure(err);
    if (!out.empty()) return ActionResponse::failure(out);
    return ActionResponse::failure("osascript failed with exit status " + std::to_string(run->exitStatus));
  }
  std::string result = out.empty() ? err : out;
  if (result.rfind("ERROR:", 0) == 0) return ActionResponse::failure(result);
  return ActionResponse::success({{"output", result}});
}

}  // namespace kinevo
