// The program's handler of page calls: the commands of manifest/commands.json
// that the shell does not handle itself.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"

namespace nalvo::main {

// Install as the shell's CommandHandler. Called on the UI thread. Returns false
// for a name that is not one of the commands (exact bytes, case included); the
// shell then answers "Command <name> not found". For true, the call has been
// answered already (UI-thread commands) or will be answered from its own task
// on the async runtime (the engine, sign-in, API-test and update commands): the
// invocation's responder has then been moved out of `inv`.
bool dispatch_command(shell::App& app, shell::Invocation& inv);

// Whether `name` is one of the commands, and whether it runs on the UI thread.
// For tests and diagnostics.
struct CommandInfo {
  bool known = false;
  bool ui_thread = false;
};
CommandInfo command_info(std::string_view name);

// The dispatcher's table as data, in its order, for the test that holds it to
// manifest/commands.json: kinds and doers in that file's words.
struct CommandShape {
  struct Member {
    std::string key;
    std::string kind;  // "text", "text?", "list", "any", "u32", "u32?", "bool"
  };
  std::string name;
  bool ui_thread = false;
  std::string by;      // "host", "engine", "accounts" or "update"
  std::string engine;  // the engine method; empty for the host's own
  std::vector<Member> members;
};
std::vector<CommandShape> command_shapes();

}  // namespace nalvo::main
