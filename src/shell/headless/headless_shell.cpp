/*
 * Runs the shell core on a single loop thread fed by a queue under mu_. Other threads add work
 * through post_to_loop, and run() takes it out one item at a time on the thread that called it.
 * Page calls enter this way and answer through a future, while events leave through evaluate_batch
 * into a bounded record that events() and wait_for() read. An exit request travels the same queue,
 * and once ended_ is set further posts are dropped.
 */
#include "shell/headless/headless_shell.h"

#include <algorithm>
#include <memory>

#include "common/json/outside.h"
#include "shell/plugins/plugins.h"

namespace nalvo::shell::headless {

HeadlessApp::HeadlessApp(AppDefinition definition, std::size_t kept_events)
    : ShellCore(std::move(definition)), kept_events_(kept_events) {}

int HeadlessApp::run() {
  const AppDefinition& def = definition();
  // An exit requested in setup is only queued, so Ready is still reported before the loop sees it.
  if (def.setup) def.setup(*this);
  if (def.on_run_event) def.on_run_event(*this, RunEvent::Ready);
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      if (queue_.empty()) {
        // Looked at only when the queue is empty, under the lock that posts also take, so no post
        // can slip in between this check and setting ended_.
        if (exiting_) {  // everything before the exit request has run
          ended_ = true;
          break;
        }
        // Posting needs mu_, and so does a shortcut handler that registers another shortcut, so
        // neither the wait nor the handlers may run under it.
        lock.unlock();
        // Shortcuts pressed on the system reach the handler here, on this
        // thread, as a press alone.
        for (const std::string& accel : waiter_->wait())
          if (def.on_global_shortcut) def.on_global_shortcut(*this, accel, true);
        continue;
      }
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without mu_, which is not recursive: the item queued by request_exit, for one, locks it
    // itself.
    fn();
  }
  page_closed();
  if (def.on_run_event) def.on_run_event(*this, RunEvent::Exit);
  std::lock_guard lock(mu_);
  return exit_code_;
}

std::future<CallResult> HeadlessApp::call(std::string cmd, std::optional<Json> payload) {
  // Shared because std::function needs a copyable callable and a promise can only be moved. If the
  // work is dropped, the last copy dies unanswered and the future reports a broken promise.
  auto promise = std::make_shared<std::promise<CallResult>>();
  auto future = promise->get_future();
  post_to_loop([this, promise, cmd = std::move(cmd), payload = std::move(payload)]() mutable {
    handle_call(std::move(cmd), std::move(payload), [promise](JsonText answer) {
      CallResult result;
      Json reply = parse_outside_json(answer.text).value_or(Json());
      result.ok = reply.value("ok", false);
      result.value = reply.contains("value") ? reply["value"] : reply.value("error", Json());
      result.text = std::move(answer.text);
      promise->set_value(std::move(result));
    });
  });
  return future;
}

void HeadlessApp::evaluate_batch(const std::string& items) {
  auto batch = parse_outside_json(items);
  {
    std::lock_guard lock(mu_);
    if (batch && batch->is_array())
      for (auto& item : *batch) events_.push_back({item.value("event", ""), std::move(item["payload"])});
    // Trims from the front: with 256 kept, a batch of 10 on a full record makes 266 and the oldest
    // 10 go.
    if (events_.size() > kept_events_)
      events_.erase(events_.begin(), events_.end() - static_cast<std::ptrdiff_t>(kept_events_));
  }
  delivered_.notify_all();
  batch_done();
}

std::vector<PageEvent> HeadlessApp::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

bool HeadlessApp::wait_for(const std::function<bool(const std::vector<PageEvent>&)>& pred,
                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // pred runs with mu_ held, so it must not call events() or post work. It sees only the kept
  // events and is tried once more at the timeout.
  return delivered_.wait_for(lock, timeout, [&] { return pred(events_); });
}

void HeadlessApp::post_to_loop(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (ended_) return;  // dropped, never run on the caller's thread
    queue_.push_back(std::move(fn));
  }
  waiter_->wake();
}

bool HeadlessApp::handle_window_plugin(Invocation& inv) {
  if (inv.cmd == "plugin:dialog|open") {
    auto options = plugins::parse_dialog_open(inv.payload.value_or(Json::object()));
    if (!options) return inv.responder.reject(options.error(), ErrorKind::InvalidArgs), true;
    inv.responder.resolve(plugins::dialog_open_answer(*options, {}));
    return true;
  }
  if (inv.cmd == "plugin:window|internal_toggle_maximize") return inv.responder.resolve(nullptr), true;
  return false;
}

void HeadlessApp::request_exit(int code) {
  // Queued like any other work, so calls posted before it are answered first.
  post_to_loop([this, code] {
    // If two exit requests run before the queue empties, the later code wins.
    std::lock_guard lock(mu_);
    exit_code_ = code;
    exiting_ = true;
  });
}

Result<void> HeadlessApp::register_global_shortcut(const std::string& accelerator) {
  // Held throughout, so the duplicate check and the insertion are one step; a refusal by the
  // waiter leaves the list unchanged.
  std::lock_guard lock(mu_);
  if (std::find(shortcuts_.begin(), shortcuts_.end(), accelerator) != shortcuts_.end())
    return make_error("shortcut \"" + accelerator + "\" is already registered");
  if (auto registered = waiter_->register_shortcut(accelerator); !registered) return registered;
  shortcuts_.push_back(accelerator);
  return {};
}

void HeadlessApp::press_global_shortcut(const std::string& accelerator) {
  post_to_loop([this, accelerator] {
    const AppDefinition& def = definition();
    if (!def.on_global_shortcut) return;
    def.on_global_shortcut(*this, accelerator, true);
    def.on_global_shortcut(*this, accelerator, false);
  });
}

}  // namespace nalvo::shell::headless
