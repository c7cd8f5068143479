// A stand-in for the running application in tests: records emitted events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace nalvo::testing {

// Events are kept under mu_, so commands may emit from other threads while a test waits on cv_.
class FakeApp final : public shell::App {
 public:
  struct Event {
    std::string name;
    shell::Json payload;
  };

  // A refused event returns false and is not recorded, though waiters are woken all the same.
  // refuse_name runs with mu_ held, so it must not call events() or wait_for().
  bool emit(const std::string& event, const shell::Json& payload) override {
    std::lock_guard l(mu_);
    bool ok = refuse_name ? !refuse_name(event) : true;
    if (ok) events_.push_back({event, payload});
    cv_.notify_all();
    return ok;
  }
  // Runs the function at once on the calling thread, so its effects are complete when this
  // returns.
  void post_to_ui(std::function<void()> fn) override { fn(); }
  void request_exit(int code) override {
    std::lock_guard l(mu_);
    exit_codes.push_back(code);
  }
  shell::StateStore& state() override { return store_; }
  Result<void> register_global_shortcut(const std::string&) override { return {}; }

  // Returns a copy, so callers can go through it without holding the lock.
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
    // pred is called with mu_ held and must look only at the list it is given; calling events()
    // from it would lock the mutex twice.
    std::unique_lock l(mu_);
    return cv_.wait_for(l, timeout, [&] { return pred(events_); });
  }
  bool wait_for_count(const std::string& name, std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return wait_for(
        [&](const std::vector<Event>& es) {
          // Asks for at least n, so further events of that name do no harm.
          std::size_t c = 0;
          for (auto& e : es) c += e.name == name;
          return c >= n;
        },
        timeout);
  }

  std::function<bool(const std::string&)> refuse_name;  // names emit refuses
  std::vector<int> exit_codes;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  shell::StateStore store_;
};

}  // namespace nalvo::testing
