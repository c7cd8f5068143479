// The same page calls and events through every backend: each routes, answers
// and filters as the core does, whatever its window and loop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/waiting_thread.h"
#include "shell/fake_app.h"
#include "shell/headless/headless_shell.h"
#include "shell/page_plugin_calls.h"
#ifdef NALVO_WITH_GTK
#include "shell/gtk/gtk_shell.h"
#endif

namespace nalvo::shell {
namespace {

using namespace std::chrono_literals;
using headless::PageEvent;

constexpr auto kWait = 90s;  // a guard against a hang, never a measure

// The handlers every backend is built with: the test's own plug-ins beside
// the program's grant and plug-ins.
AppDefinition test_definition() {
  AppDefinition def;
  testing::use_program_plugins(def);
  def.grant = [program = def.grant](const std::string& cmd, const std::string& label, bool local) -> std::string {
    bool allowed = cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten" || cmd == "plugin:t|granted" ||
                   cmd == "plugin:t|unknown";
    if (allowed && label == "main" && local) return "";
    if (!cmd.starts_with("plugin:t|") && program) return program(cmd, label, local);
    return "Command " + cmd + " not allowed by ACL";
  };
  def.commands = [](App&, Invocation& inv) {
    if (inv.cmd == "t:echo") {
      inv.responder.resolve(inv.payload.value_or(Json("bytes")));
      return true;
    }
    if (inv.cmd == "t:ordered") {
      inv.responder.resolve_ordered(nlohmann::ordered_json{{"z", 1}, {"m", {{"y", true}, {"b", nullptr}}}, {"a", 2}});
      return true;
    }
    if (inv.cmd == "t:later") {  // answered from another thread, after the call returned
      std::thread([r = std::move(inv.responder)]() mutable {
        std::this_thread::sleep_for(20ms);
        r.resolve("later");
      }).detach();
      return true;
    }
    return false;
  };
  def.plugins = [program = def.plugins](App& app, Invocation& inv) {
    if (inv.cmd == "plugin:t|refused") ADD_FAILURE() << "a refused plug-in call reached its handler";
    if (inv.cmd != "plugin:t|granted") return program && program(app, inv);
    inv.responder.resolve("from the plug-in");
    return true;
  };
  return def;
}

// Each backend behind the same few verbs: start, call as the page does and
// get the answer as the page got it, wait for what the page received.
// The headless shell and the fake both take calls through HeadlessApp.
class HeadlessCalls {
 public:
  std::string call(const std::string& cmd, const Json& args) {
    auto answer = shell_->call(cmd, args);
    if (answer.wait_for(kWait) != std::future_status::ready) return "NO ANSWER";
    return answer.get().text;
  }
  bool wait_received(const std::function<bool(const std::vector<PageEvent>&)>& pred) {
    return shell_->wait_for(pred, kWait);
  }
  std::vector<PageEvent> received() { return shell_->events(); }
  App& app() { return *shell_; }

 protected:
  headless::HeadlessApp* shell_ = nullptr;
};

class HeadlessDriver : public HeadlessCalls {
 public:
  bool start(AppDefinition def) {
    app_ = std::make_unique<headless::HeadlessApp>(std::move(def));
    shell_ = app_.get();
    loop_ = std::thread([this] { app_->run(); });
    return true;
  }
  void stop() {
    app_->request_exit(0);
    loop_.join();
  }

 private:
  std::unique_ptr<headless::HeadlessApp> app_;
  std::thread loop_;
};

// Runs its own loop.
class FakeDriver : public HeadlessCalls {
 public:
  bool start(AppDefinition def) {
    app_ = std::make_unique<testing::FakeApp>(std::move(def), testing::FakeApp::Page::ListensAsAsked);
    shell_ = app_.get();
    return true;
  }
  void stop() { app_.reset(); }

 private:
  std::unique_ptr<testing::FakeApp> app_;
};

#ifdef NALVO_WITH_GTK
// A page that the test drives: it asks the host for its next call with
// "t:next", makes the call, and hands back the answer as it received it, with
// every event dispatched to it so far.
constexpr const char* kAgentPage = R"(<!doctype html><html><body><script>
const seen = [];
window.__nalvoIpc = { dispatch(items) { for (const i of items) seen.push(i); } };
const bridge = window.webkit.messageHandlers.nalvo;
// The answer as the page's own value: written out again, its members come in
// the page's order.
const value = (answer) => (typeof answer === 'string' ? JSON.parse(answer) : answer);
(async () => {
  let last = null;
  for (;;) {
    const step = value(await bridge.postMessage({ cmd: 't:next', args: { last, seen } })).value;
    last = JSON.stringify(value(await bridge.postMessage({ cmd: step.cmd, args: step.args })));
  }
})();
</script></body></html>)";

// Every window of the test runs on one thread that never ends: the web
// view's own threads, torn down when their starting thread exits, can wait
// there for one another forever.
void on_gtk_thread(std::function<void()> job) {
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::function<void()>> jobs;
  };
  static Queue* queue = [] {
    auto* q = new Queue;
    std::thread([q] {
      for (;;) {
        std::unique_lock lock(q->mu);
        q->cv.wait(lock, [&] { return !q->jobs.empty(); });
        auto next = std::move(q->jobs.front());
        q->jobs.erase(q->jobs.begin());
        lock.unlock();
        next();
      }
    }).detach();
    return q;
  }();
  {
    std::lock_guard lock(queue->mu);
    queue->jobs.push_back(std::move(job));
  }
  queue->cv.notify_one();
}

class GtkDriver {
 public:
  bool start(AppDefinition def) {
    def.serve = [](std::string_view, std::string_view) { return ServedFile{200, "text/html", {}, kAgentPage}; };
    auto commands = std::move(def.commands);
    def.commands = [this, commands](App& app, Invocation& inv) {
      if (inv.cmd != "t:next") return commands(app, inv);
      next(std::move(inv));
      return true;
    };
    std::promise<App*> started;
    def.setup = [&](App& app) { started.set_value(&app); };
    auto ready = started.get_future();
    auto ended = std::make_shared<std::promise<void>>();
    ended_ = ended->get_future();
    on_gtk_thread([this, ended, def = std::move(def)]() mutable {
      code_ = gtk::run(std::move(def), {.one_instance = false});  // not the user's instance
      ended->set_value();
    });
    // No display: run() returns 101 before the setup hook.
    while (ready.wait_for(10ms) != std::future_status::ready)
      if (code_.load() == 101) return ended_.wait(), false;
    app_ = ready.get();
    return true;
  }
  std::string call(const std::string& cmd, const Json& args) {
    std::unique_lock lock(mu_);
    step_ = Json{{"cmd", cmd}, {"args", args}};
    answer_.reset();
    hand_over(lock);
    if (!cv_.wait_for(lock, kWait, [&] { return answer_.has_value(); })) return "NO ANSWER";
    return *answer_;
  }
  bool wait_received(const std::function<bool(const std::vector<PageEvent>&)>& pred) {
    // The page reports what it received with each call.
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < deadline) {
      call("t:echo", Json::object());
      std::lock_guard lock(mu_);
      if (pred(seen_)) return true;
    }
    return false;
  }
  std::vector<PageEvent> received() {
    call("t:echo", Json::object());
    std::lock_guard lock(mu_);
    return seen_;
  }
  App& app() { return *app_; }
  void stop() {
    app_->request_exit(0);
    ended_.wait();
  }

 private:
  // The page asks for its next call, with the answer to the last one.
  void next(Invocation inv) {
    std::unique_lock lock(mu_);
    const Json& args = *inv.payload;
    seen_.clear();
    for (const auto& e : args["seen"]) seen_.push_back({e["event"].get<std::string>(), e["payload"]});
    if (args["last"].is_string() && !step_) answer_ = args["last"].get<std::string>();
    waiting_page_ = std::move(inv.responder);
    cv_.notify_all();
    hand_over(lock);
  }
  void hand_over(std::unique_lock<std::mutex>&) {
    if (!step_ || !waiting_page_) return;
    waiting_page_->resolve(*step_);
    waiting_page_.reset();
    step_.reset();
  }

  std::future<void> ended_;
  std::atomic<int> code_{-1};
  App* app_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Json> step_;                 // the call the page is to make next
  std::optional<Responder> waiting_page_;    // the page's "t:next", unanswered
  std::optional<std::string> answer_;        // the answer to the call made
  std::vector<PageEvent> seen_;
};
#endif

template <typename Driver>
class Backends : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!driver.start(test_definition())) GTEST_SKIP() << "no display";
    started = true;
  }
  void TearDown() override {
    if (started) driver.stop();
  }
  Driver driver;
  bool started = false;
};

#ifdef NALVO_WITH_GTK
using BackendTypes = ::testing::Types<HeadlessDriver, FakeDriver, GtkDriver>;
#else
using BackendTypes = ::testing::Types<HeadlessDriver, FakeDriver>;
#endif
struct BackendName {
  template <typename T>
  static std::string GetName(int) {
    if (std::is_same_v<T, HeadlessDriver>) return "Headless";
    if (std::is_same_v<T, FakeDriver>) return "Fake";
    return "Gtk";
  }
};
TYPED_TEST_SUITE(Backends, BackendTypes, BackendName);

// An answer is JSON text: code written to take it as a parsed value, or as
// plain text, does not compile, where a Json would have taken the text as
// one JSON string.
static_assert(!std::is_constructible_v<Responder::Sink, std::function<void(bool, Json)>>);
static_assert(!std::is_constructible_v<Responder::Sink, std::function<void(bool, std::string)>>);
static_assert(!std::is_constructible_v<Reply, std::function<void(Json)>>);
static_assert(std::is_constructible_v<Responder::Sink, std::function<void(bool, JsonText)>>);

// Program commands go to the program whatever the grant holds; plug-in calls
// pass the grant first; what nobody takes is "not found"; every answer reaches
// the page in the one form, from whichever thread it was given.
TYPED_TEST(Backends, CallsAreRoutedAndAnsweredAlike) {
  struct Case {
    std::string cmd;
    Json args;
    std::string answer;
  } cases[] = {
      {"t:echo", Json{{"b", 1}, {"a", "x"}}, R"({"ok":true,"value":{"a":"x","b":1}})"},
      {"t:ordered", Json::object(), R"({"ok":true,"value":{"z":1,"m":{"y":true,"b":null},"a":2}})"},
      {"t:later", Json::object(), R"({"ok":true,"value":"later"})"},
      {"nope", Json::object(), R"({"ok":false,"error":"Command nope not found","kind":"unknown_command"})"},
      {"T:echo", Json::object(), R"({"ok":false,"error":"Command T:echo not found","kind":"unknown_command"})"},
      {"plugin:t|granted", Json::object(), R"({"ok":true,"value":"from the plug-in"})"},
      {"plugin:t|refused", Json::object(), R"({"ok":false,"error":"Command plugin:t|refused not allowed by ACL","kind":"refused"})"},
      {"plugin:t|unknown", Json::object(), R"({"ok":false,"error":"Command plugin:t|unknown not found","kind":"unknown_command"})"},
      {"plugin:event|listen", Json::object(),
       R"({"ok":false,"error":"invalid args `event` for command `listen`: command listen missing required key event","kind":"invalid_args"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(this->driver.call(c.cmd, c.args), c.answer) << c.cmd;
}

// Every plug-in command the page calls is taken, with the program's own grant
// and plug-ins: none is "not found" in any backend (the webview backend's
// window test holds it to the same list).
TYPED_TEST(Backends, EveryPluginCommandOfThePageIsTaken) {
  auto calls = testing::page_plugin_calls(NALVO_PROTOCOL_FIXTURES);
  ASSERT_GT(calls.size(), 5u);
  for (const auto& c : calls) {
    std::string answer = this->driver.call(c.cmd, c.args);
    EXPECT_EQ(testing::untaken(c.cmd, answer), "") << c.cmd << " " << c.args.dump() << ": " << answer;
  }
}

// Only events the page listens to reach it, in the order emitted; names the
// shell refuses fail at the emitter.
TYPED_TEST(Backends, OnlyEventsThePageListensToReachIt) {
  auto& d = this->driver;
  auto names = [](const std::vector<PageEvent>& es) {
    std::vector<std::string> out;
    for (const auto& e : es) out.push_back(e.name + "=" + e.payload.dump());
    return out;
  };
  auto has = [](std::string name) {
    return [name](const std::vector<PageEvent>& es) {
      for (const auto& e : es)
        if (e.name + "=" + e.payload.dump() == name) return true;
      return false;
    };
  };
  std::string id = d.call("plugin:event|listen", Json{{"event", "e:heard"}});
  ASSERT_EQ(id.rfind(R"({"ok":true,"value":)", 0), 0u) << id;
  App& app = d.app();
  EXPECT_TRUE(app.emit("e:unheard", 1).ok());
  EXPECT_TRUE(app.emit("e:heard", 2).ok());
  EXPECT_FALSE(app.emit("e:bad name", 3).ok());
  EXPECT_TRUE(app.emit("e:heard", "end").ok());
  ASSERT_TRUE(d.wait_received(has("e:heard=\"end\"")));
  EXPECT_EQ(names(d.received()), (std::vector<std::string>{"e:heard=2", "e:heard=\"end\""}));

  Json event_id = Json::parse(id)["value"];
  EXPECT_EQ(d.call("plugin:event|unlisten", Json{{"event", "e:heard"}, {"eventId", event_id}}),
            R"({"ok":true,"value":null})");
  d.call("plugin:event|listen", Json{{"event", "e:other"}});
  EXPECT_TRUE(app.emit("e:heard", 4).ok());
  EXPECT_TRUE(app.emit("e:other", 5).ok());
  ASSERT_TRUE(d.wait_received(has("e:other=5")));
  EXPECT_EQ(names(d.received()), (std::vector<std::string>{"e:heard=2", "e:heard=\"end\"", "e:other=5"}));
}

// A producer that can wait is held back while the events the page has not
// taken hold the backlog's bytes, and goes on once the loop takes them.
TYPED_TEST(Backends, ProducersWaitWhileTheBacklogIsFull) {
  auto& d = this->driver;
  d.call("plugin:event|listen", Json{{"event", "e:big"}});
  App& app = d.app();
  std::promise<void> release;
  std::promise<void> blocked;
  app.post_to_ui([&, go = release.get_future().share()] {
    blocked.set_value();
    go.wait();
  });
  blocked.get_future().wait();
  const std::string chunk(64 * 1024, 'x');
  for (std::size_t sent = 0; sent <= ShellCore::kEventBacklogBytes; sent += chunk.size())
    ASSERT_TRUE(app.emit("e:big", chunk).ok());
  std::atomic<bool> room{false};
  std::atomic<long> waiter{0};
  std::thread producer([&] {
    waiter = nalvo::testing::current_thread_id();
    app.wait_for_event_room();
    room = true;
  });
  EXPECT_TRUE(nalvo::testing::seen_waiting(waiter, [&] { return room.load(); }))
      << "the producer went on while the page's backlog was full";
  release.set_value();
  producer.join();
  EXPECT_TRUE(room);
}

}  // namespace
}  // namespace nalvo::shell
