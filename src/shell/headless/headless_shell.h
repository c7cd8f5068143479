// A shell with no window: the same seam over a plain event loop. Serves tests
// (calls are injected, events recorded) and the Windows build, whose web view
// cannot be built here.
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_definition.h"
#include "shell/event_listeners.h"
#include "shell/headless/loop_waiter.h"
#include "shell/plugins/plugins.h"

namespace nalvo::shell::headless {

struct CallResult {
  bool ok = false;
  Json value;  // the answer, or the error text as a JSON string
};

class HeadlessApp final : public App {
 public:
  explicit HeadlessApp(AppDefinition definition);

  // Runs setup, then the loop until exit is requested; returns the exit code.
  // The calling thread is the UI thread.
  int run();

  // Makes a page call from any thread; the future holds its answer.
  std::future<CallResult> call(std::string cmd, std::optional<Json> payload);

  // The last kKeptEvents events emitted, oldest first, whether or not the page
  // listened; older ones are forgotten, so a long run holds no more than these.
  static constexpr std::size_t kKeptEvents = 256;
  std::vector<std::pair<std::string, Json>> events() const;

  // Refuses names outside valid_event_name, as a window's shell does.
  Status emit(const std::string& event, const Json& payload) override;
  void post_to_ui(std::function<void()> fn) override;
  void request_exit(int code) override;
  StateStore& state() override { return state_; }
  Result<void> register_global_shortcut(const std::string& accelerator) override;

  // Fires the handler for a registered shortcut (a press and a release), as
  // a test's stand-in for the system.
  void press_global_shortcut(const std::string& accelerator);

 private:
  AppDefinition def_;
  StateStore state_;
  mutable std::mutex mu_;
  std::unique_ptr<LoopWaiter> waiter_ = make_loop_waiter();
  std::deque<std::function<void()>> queue_;
  std::deque<std::pair<std::string, Json>> events_;
  std::vector<std::string> shortcuts_;
  EventListeners listeners_;
  bool exiting_ = false;
  bool ended_ = false;  // the loop is over: posts are dropped
  int exit_code_ = 0;
};

}  // namespace nalvo::shell::headless
