// A stand-in for the running application in tests: records emitted events and
// queues post_to_ui work for the test to run, as the UI thread would, with
// drain_ui() or run_ui_until(). Nothing posted runs on the posting thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/event_listeners.h"
#include "shell/shell.h"

namespace nalvo::testing {

class FakeApp final : public shell::App {
 public:
  struct Event {
    std::string name;
    shell::Json payload;
  };

  // Refuses names as the real shells do.
  Status emit(const std::string& event, const shell::Json& payload) override {
    std::lock_guard l(mu_);
    if (!shell::valid_event_name(event)) return make_error(shell::invalid_event_name_error(event));
    if (refuse_name && refuse_name(event)) return make_error("the window is gone");
    events_.push_back({event, payload});
    cv_.notify_all();
    return {};
  }
  void post_to_ui(std::function<void()> fn) override {
    std::lock_guard l(mu_);
    ui_queue_.push_back(std::move(fn));
    cv_.notify_all();
  }
  void request_exit(int code) override {
    std::lock_guard l(mu_);
    exit_codes.push_back(code);
  }
  shell::StateStore& state() override { return store_; }
  Result<void> register_global_shortcut(const std::string&) override { return {}; }

  // Runs what is queued for the UI thread, on the calling thread, until the
  // queue is empty; the number run.
  std::size_t drain_ui() {
    std::size_t n = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard l(mu_);
        if (ui_queue_.empty()) return n;
        fn = std::move(ui_queue_.front());
        ui_queue_.pop_front();
      }
      fn();
      ++n;
    }
  }
  // Plays the UI thread until pred() holds; false after the timeout.
  bool run_ui_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      drain_ui();
      if (pred()) return true;
      std::unique_lock l(mu_);
      if (!cv_.wait_until(l, deadline, [&] { return !ui_queue_.empty(); })) return pred();
    }
  }

  std::vector<Event> events() {
    std::lock_guard l(mu_);
    return events_;
  }
  std::vector<Event> events_named(const std::string& name) {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits until pred holds over the events so far; false after the timeout.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] { return pred(events_); });
  }
  bool wait_for_count(const std::string& name, std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_for(
        [&](const std::vector<Event>& es) {
          std::size_t c = 0;
          for (auto& e : es) c += e.name == name;
          return c >= n;
        },
        timeout);
  }

  std::function<bool(const std::string&)> refuse_name;  // names emit refuses besides the invalid ones
  std::vector<int> exit_codes;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::deque<std::function<void()>> ui_queue_;
  shell::StateStore store_;
};

}  // namespace nalvo::testing
