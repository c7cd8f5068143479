#include "shell/headless/headless_shell.h"

#include <algorithm>
#include <memory>

namespace nalvo::shell::headless {

HeadlessApp::HeadlessApp(AppDefinition definition) : def_(std::move(definition)) {}

int HeadlessApp::run() {
  if (def_.setup) def_.setup(*this);
  if (def_.on_run_event) def_.on_run_event(*this, RunEvent::Ready);
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      if (queue_.empty()) {
        if (exiting_) {  // everything before the exit request has run
          ended_ = true;
          break;
        }
        lock.unlock();
        // Shortcuts pressed on the system reach the handler here, on this
        // thread, as a press alone.
        for (const std::string& accel : waiter_->wait())
          if (def_.on_global_shortcut) def_.on_global_shortcut(*this, accel, true);
        continue;
      }
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
  if (def_.on_run_event) def_.on_run_event(*this, RunEvent::Exit);
  std::lock_guard lock(mu_);
  return exit_code_;
}

std::future<CallResult> HeadlessApp::call(std::string cmd, std::optional<Json> payload) {
  auto promise = std::make_shared<std::promise<CallResult>>();
  auto future = promise->get_future();
  post_to_ui([this, promise, cmd = std::move(cmd), payload = std::move(payload)]() mutable {
    Invocation inv{cmd, std::move(payload), Responder([promise](bool ok, Json value) {
                     promise->set_value(CallResult{ok, std::move(value)});
                   })};
    if (cmd.starts_with("plugin:")) {
      if (def_.grant) {
        std::string refusal = def_.grant(cmd, def_.window.label, true);
        if (!refusal.empty()) return inv.responder.reject(refusal);
      }
      if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
        auto answer = cmd == "plugin:event|listen" ? listeners_.listen(inv.payload.value_or(Json::object()))
                                                   : listeners_.unlisten(inv.payload.value_or(Json::object()));
        return answer ? inv.responder.resolve(std::move(*answer)) : inv.responder.reject(answer.error());
      }
      if (def_.plugins && def_.plugins(*this, inv)) return;
    } else if (def_.commands && def_.commands(*this, inv)) {
      return;
    }
    inv.responder.reject("Command " + cmd + " not found");
  });
  return future;
}

std::vector<std::pair<std::string, Json>> HeadlessApp::events() const {
  std::lock_guard lock(mu_);
  return {events_.begin(), events_.end()};
}

Status HeadlessApp::emit(const std::string& event, const Json& payload) {
  if (!valid_event_name(event)) return make_error(invalid_event_name_error(event));
  std::lock_guard lock(mu_);
  if (events_.size() == kKeptEvents) events_.pop_front();
  events_.emplace_back(event, payload);
  return {};
}

void HeadlessApp::post_to_ui(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (ended_) return;  // dropped, never run on the caller's thread
    queue_.push_back(std::move(fn));
  }
  waiter_->wake();
}

void HeadlessApp::request_exit(int code) {
  // Queued like any other work, so calls posted before it are answered first.
  post_to_ui([this, code] {
    std::lock_guard lock(mu_);
    exit_code_ = code;
    exiting_ = true;
  });
}

Result<void> HeadlessApp::register_global_shortcut(const std::string& accelerator) {
  std::lock_guard lock(mu_);
  if (std::find(shortcuts_.begin(), shortcuts_.end(), accelerator) != shortcuts_.end())
    return make_error("shortcut \"" + accelerator + "\" is already registered");
  if (auto registered = waiter_->register_shortcut(accelerator); !registered) return registered;
  shortcuts_.push_back(accelerator);
  return {};
}

void HeadlessApp::press_global_shortcut(const std::string& accelerator) {
  post_to_ui([this, accelerator] {
    if (!def_.on_global_shortcut) return;
    def_.on_global_shortcut(*this, accelerator, true);
    def_.on_global_shortcut(*this, accelerator, false);
  });
}

}  // namespace nalvo::shell::headless
