#include "update/commands.h"

#include <atomic>

#include "common/runtime.h"
#include "update/handover.h"
#include "update/metadata.h"

namespace nalvo::update {

void start_check_for_update(std::function<void(const nlohmann::ordered_json&)> answer) {
  auto started = Runtime::global().spawn_blocking([answer] {
    auto p = check_for_update();
    answer(p ? to_json(*p) : nlohmann::ordered_json(nullptr));
  });
  // Without a thread there is nothing to check with: the command's answer for that is null.
  if (!started.ok()) answer(nullptr);
}

namespace {
// One installation at a time; after a hand-over the program is ending, and
// no second one may start.
std::atomic<bool> installing{false};
}  // namespace

void start_install_update(std::optional<std::string> artifact_path, std::function<void()> request_exit,
                          std::function<void(Status)> answer) {
  if (installing.exchange(true)) {
    answer(make_error("an update is already being installed"));
    return;
  }
  auto started = Runtime::global().spawn_blocking([artifact_path, request_exit, answer] {
    auto s = install_update_and_restart(artifact_path, request_exit);
    if (!s.ok()) installing = false;
    answer(std::move(s));
  });
  if (!started.ok()) {
    installing = false;
    answer(make_error("install_update_and_restart failed to start: " + started.error()));
  }
}

}  // namespace nalvo::update
