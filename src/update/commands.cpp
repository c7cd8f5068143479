#include "update/commands.h"

#include "common/runtime.h"
#include "update/handover.h"
#include "update/metadata.h"

namespace nalvo::update {

void start_check_for_update(std::function<void(nlohmann::json)> answer) {
  auto started = Runtime::global().spawn_blocking([answer] {
    auto p = check_for_update();
    answer(p ? nlohmann::json(to_json(*p)) : nlohmann::json(nullptr));
  });
  // Without a thread there is nothing to check with: the command's answer for that is null.
  if (!started.ok()) answer(nullptr);
}

void start_install_update(std::optional<std::string> artifact_path, std::function<void()> request_exit,
                          std::function<void(Status)> answer) {
  auto started = Runtime::global().spawn_blocking(
      [artifact_path, request_exit, answer] { answer(install_update_and_restart(artifact_path, request_exit)); });
  if (!started.ok()) answer(make_error("install_update_and_restart failed to start: " + started.error()));
}

}  // namespace nalvo::update
