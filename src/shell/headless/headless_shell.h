// A shell with no window: the shell core over a plain event loop. Serves
// tests (calls are injected, what reaches the page is recorded) and the
// Windows build, whose web view cannot be built here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/loop_waiter.h"
#include "shell/app_definition.h"
#include "shell/core/shell_core.h"

namespace nalvo::shell::headless {

struct CallResult {
  bool ok = false;
  Json value;  // the answer, or the error text as a JSON string
  std::string text;  // the answer as the page receives it: {"ok":…,"value"|"error":…}
};

// An event as it reached the page.
struct PageEvent {
  std::string name;
  Json payload;
};

class HeadlessApp : public ShellCore {
 public:
  // The page keeps the last `kept_events` events delivered to it.
  static constexpr std::size_t kKeptEvents = 256;
  explicit HeadlessApp(AppDefinition definition, std::size_t kept_events = kKeptEvents);

  // Runs setup, then the loop until exit is requested; returns the exit code.
  // The calling thread is the UI thread.
  int run();

  // Makes a page call from any thread; the future holds its answer. Once the
  // loop has ended, the future holds a broken promise.
  std::future<CallResult> call(std::string cmd, std::optional<Json> payload);

  // The events the page received (those it listened to), oldest first; older
  // ones beyond the number kept are forgotten, so a long run holds no more.
  std::vector<PageEvent> events() const;
  // Waits until pred holds over the events received so far; false after the
  // timeout.
  bool wait_for(const std::function<bool(const std::vector<PageEvent>&)>& pred, std::chrono::milliseconds timeout);

  void request_exit(int code) override;
  Result<void> register_global_shortcut(const std::string& accelerator) override;

  // Fires the handler for a registered shortcut (a press and a release), as
  // a test's stand-in for the system.
  void press_global_shortcut(const std::string& accelerator);

 protected:
  // The page takes each batch at once.
  void evaluate_batch(const std::string& items) override;
  void post_to_loop(std::function<void()> fn) override;
  // No window: the open dialog is answered as cancelled, maximizing does nothing.
  bool handle_window_plugin(Invocation& inv) override;

 private:
  const std::size_t kept_events_;
  mutable std::mutex mu_;
  std::condition_variable delivered_;
  std::unique_ptr<platform::LoopWaiter> waiter_ = platform::make_loop_waiter();
  std::deque<std::function<void()>> queue_;
  std::vector<PageEvent> events_;
  std::vector<std::string> shortcuts_;
  bool exiting_ = false;
  bool ended_ = false;  // the loop is over: posts are dropped
  int exit_code_ = 0;
};

}  // namespace nalvo::shell::headless
