// For the backends' tests: the plug-in commands the page calls, taken from
// the examples its own tests hold against its command table
// (tests/fixtures/protocol/commands.json), and what the program answers them
// with. Every backend must take each one.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/outside.h"
#include "common/testing/read_file.h"
#include "shell/app_definition.h"
#include "shell/manifest/app_config.h"
#include "shell/manifest/grant.h"
#include "shell/plugins/plugins.h"

namespace nalvo::testing {

struct PluginCall {
  std::string cmd;
  nlohmann::json args;
};

// Each "plugin:" command of the examples, its arguments given a value of the
// wrong kind (an object) wherever the example has one: the backend has to take
// the call and read its arguments, and no dialog opens, nothing is read.
inline std::vector<PluginCall> page_plugin_calls(const std::string& fixtures_dir) {
  auto examples = parse_outside_json(read_file(fixtures_dir + "/commands.json"));
  std::vector<PluginCall> out;
  if (!examples || !examples->is_object()) return out;
  for (auto& [cmd, args] : examples->items()) {
    if (!cmd.starts_with("plugin:")) continue;
    nlohmann::json probe = nlohmann::json::object();
    for (auto& [member, value] : args.items()) probe[member] = nlohmann::json::object();
    out.push_back({cmd, probe});
  }
  return out;
}

// Empty when the answer shows the command taken; else what is wrong with it.
inline std::string untaken(const std::string& cmd, const std::string& answer) {
  if (answer.find("Command " + cmd + " not found") != std::string::npos) return "not found";
  if (answer.find("not allowed") != std::string::npos) return "refused by the grant";
  if (answer.rfind(R"({"ok":)", 0) != 0) return "no answer";
  return "";
}

// The program's own grant and plug-in handler, from the compiled-in manifest.
inline void use_program_plugins(shell::AppDefinition& def) {
  auto config = manifest::load_app_config();
  auto grant = manifest::load_grant();
  if (!config || !grant) return;
  def.grant = plugins::make_grant_check(*grant);
  def.plugins = plugins::make_plugin_handler(*config, *grant);
}

}  // namespace nalvo::testing
