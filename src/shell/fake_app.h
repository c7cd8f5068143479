// A stand-in for the running application in tests: the headless shell with
// its loop on a thread of its own, so work posted to the UI thread runs there,
// never on the posting thread. It records what reaches the page, and the exit
// codes asked for without ending the loop.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/command_table.h"
#include "shell/headless/headless_shell.h"

namespace nalvo::testing {

class FakeApp final : public shell::headless::HeadlessApp {
 public:
  using Event = shell::headless::PageEvent;

  // The page behind the fake: one that listens to every event emitted (most
  // tests look at what the host sends, not at what a page subscribed to), or
  // one that listens only as its calls of "plugin:event|listen" ask.
  enum class Page { ListensToEverything, ListensAsAsked };

  explicit FakeApp(shell::AppDefinition definition = {}, Page page = Page::ListensToEverything)
      : HeadlessApp(std::move(definition), std::numeric_limits<std::size_t>::max()), page_(page) {
    loop_ = std::thread([this] { HeadlessApp::run(); });
    loop_id_ = loop_.get_id();
  }
  ~FakeApp() override {
    HeadlessApp::request_exit(0);
    loop_.join();
  }

  // Refuses names as the real shells do, and those refuse_name picks. The
  // host's own events are held to the command table as they are sent.
  Status emit(const std::string& event, const shell::Json& payload) override {
    if (is_host_event(event)) {
      const auto faults = host_event_differences(event, payload);
      if (!faults.empty()) ADD_FAILURE() << "the host's event and manifest/commands.json differ:" << fault_lines(faults);
    }
    if (refuse_name && shell::valid_event_name(event) && refuse_name(event)) return make_error("the window is gone");
    if (page_ == Page::ListensToEverything && shell::valid_event_name(event) && !listeners().has_listeners(event))
      (void)listeners().listen(shell::Json{{"event", event}});
    return HeadlessApp::emit(event, payload);
  }
  void request_exit(int code) override {
    std::lock_guard l(exit_mu_);
    exit_codes.push_back(code);
  }
  Result<void> register_global_shortcut(const std::string&) override { return {}; }
  void answer_later_starts(bool on) override { later_starts.push_back(on); }

  // What reached the page, once everything emitted before the call has.
  std::vector<Event> events() {
    settle();
    return HeadlessApp::events();
  }
  std::vector<Event> events_named(const std::string& name) {
    std::vector<Event> out;
    for (auto& e : events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // Waits until pred holds over the events so far; false after the timeout,
  // a guard against a hang that a loaded machine never comes near.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
    return HeadlessApp::wait_for(pred, timeout);
  }
  bool wait_for_count(const std::string& name, std::size_t n,
                      std::chrono::milliseconds timeout = std::chrono::seconds(90)) {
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
  std::vector<bool> later_starts;  // each answer_later_starts, in order

 private:
  // Events go to the page on a later loop turn; work posted now runs after
  // the delivery of everything emitted before.
  void settle() {
    if (std::this_thread::get_id() == loop_id_) return;
    auto done = std::make_shared<std::promise<void>>();
    auto reached = done->get_future();
    post_to_ui([done] { done->set_value(); });
    try {
      reached.get();
    } catch (const std::future_error&) {  // the loop has ended: nothing more arrives
    }
  }

  const Page page_;
  std::mutex exit_mu_;
  std::thread loop_;
  std::thread::id loop_id_;
};

}  // namespace nalvo::testing
