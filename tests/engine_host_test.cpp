// The engine host end to end with a real engine process: request lines in,
// events out, configuration, desktop actions, restarts, and the kill at exit.
#include <future>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/eventually.h"
#include "main/app_state.h"
#include "main/config_request.h"
#include "main/dispatch.h"
#include "shell/fake_app.h"
#include "sidecar/host_log.h"
#include "sidecar/supervisor.h"
#include "common/testing/read_file.h"
#include "common/testing/temp_dir.h"
#include "platform/env.h"
#include "platform/process.h"

namespace nalvo {
namespace {

using Json = nlohmann::json;
using testing::FakeApp;

struct Host {
  // The engine's tasks may still emit after a test ends: the app outlives them,
  // as the program's does.
  FakeApp& app = *new FakeApp;
  std::shared_ptr<main::AppState> state;
  std::thread supervisor;
  std::future<void> supervisor_done;
  explicit Host(const std::string& mode, bool file_log = false) {
    nalvo::platform::set_env("NALVO_FILE_LOG", file_log ? std::optional<std::string>() : "0");
    nalvo::platform::set_env("FAKE_ENGINE_MODE", mode);
    auto [tx, rx] = main::make_request_channel();
    state = std::make_shared<main::AppState>(std::move(tx));
    app.state().manage(state);
    auto opt = sidecar::default_supervisor_options();
    opt.wait = [](std::chrono::milliseconds) {};  // restart at once in tests
    opt.make_manager = [] {
      auto env = sidecar::default_launch_env();
      env.on_config = [](const Json& data) { main::resolve_pending_config_response(data); };
      return std::make_unique<sidecar::SidecarManager>(std::move(env));
    };
    opt.on_pid = [st = state.get()](std::optional<std::uint32_t> pid) { st->sidecar_pid.set(pid); };
    std::promise<void> done;
    supervisor_done = done.get_future();
    supervisor = std::thread([this, rx = std::move(rx), opt = std::move(opt), done = std::move(done)]() mutable {
      sidecar::supervise_sidecar(app, std::move(rx), std::move(opt));
      done.set_value();
    });
  }
  // Requests end first, so that the supervisor ends its engine itself and is
  // over before the next test sets its mode, home and log. An engine killed
  // first is started again at once, and that one's lines land in whatever
  // log the process has by then.
  ~Host() {
    state->sidecar_tx = Sender<std::string>();
    if (supervisor_done.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
      if (auto pid = state->sidecar_pid.get()) (void)platform::kill_process(*pid);  // stuck on a full pipe
    supervisor.join();
  }
  Json call(const std::string& cmd, Json args) {
    auto p = std::make_shared<std::promise<Json>>();
    shell::Invocation inv{cmd, std::move(args), shell::Responder([p](bool ok, shell::JsonText json) {
                            Json v = Json::parse(json.text);
                            p->set_value(ok ? v : Json{{"error", v}});
                          })};
    EXPECT_TRUE(main::dispatch_command(app, inv));
    return p->get_future().get();
  }
  Json last(const std::string& name) { return app.events_named(name).back().payload; }
  // The supervisor is told the engine's pid once the start returns, which may
  // be after the engine's first lines are in.
  std::optional<std::uint32_t> engine_pid() {
    nalvo::testing::eventually([&] { return state->sidecar_pid.get().has_value(); });
    return state->sidecar_pid.get();
  }
};

TEST(EngineHost, RequestLinesReachTheEngineAndItsEventsThePage) {
  Host h("echo");
  ASSERT_TRUE(h.app.wait_for_count("sidecar:ready", 1));
  EXPECT_EQ(h.app.events_named("sidecar:debug").at(1).payload["message"], "Engine file exists: true");
  auto pid = h.engine_pid();
  ASSERT_TRUE(pid);
  EXPECT_EQ(h.last("sidecar:ready")["pid"], *pid);

  EXPECT_EQ(h.call("send_message", Json{{"message", "héllo\n\"x\""}, {"mode", "chat"}, {"attachments", Json::array()}}),
            Json(nullptr));
  ASSERT_TRUE(h.app.wait_for_count("sidecar:received", 1));
  EXPECT_EQ(h.last("sidecar:received")["line"],
            R"({"method":"send","params":{"attachments":[],"message":"héllo\n\"x\"","mode":"chat","sessionId":null}})");

  EXPECT_EQ(h.call("get_config", Json::object()), (Json{{"apiKey", "sk-secret"}, {"model", "fake-model"}}));
  // The reader answers the waiting call first, then emits the event.
  EXPECT_TRUE(h.app.wait_for_count("sidecar:config", 1));
  EXPECT_EQ(h.app.events_named("sidecar:config").size(), 1u);
  EXPECT_TRUE(h.app.events_named("sidecar:restarting").empty());

  ::testing::internal::CaptureStderr();
  sidecar::kill_pid(*pid);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Killed PID " + std::to_string(*pid) + "\n");
  ASSERT_TRUE(h.app.wait_for_count("sidecar:restarted", 1));
  ASSERT_TRUE(h.app.wait_for_count("sidecar:ready", 2));
  EXPECT_EQ(h.app.events_named("sidecar:crashed").size(), 1u);
}

TEST(EngineHost, BadOutputIsSkippedOrEndsTheEngineAsDue) {
  {
    Host h("garbage");
    ASSERT_TRUE(h.app.wait_for_count("sidecar:after", 1));
    EXPECT_EQ(h.call("abort", Json::object()), Json(nullptr));
    ASSERT_TRUE(h.app.wait_for_count("sidecar:received", 1));
    // Counted by the engine's own word: the supervisor may be told the pid
    // only after the engine's first lines are in.
    EXPECT_EQ(h.app.events_named("sidecar:ready").size(), 1u) << "bad bytes on stderr must not restart the engine";
    EXPECT_EQ(h.last("sidecar:crlf"), "a\rb") << "CR LF line: both go, a CR inside stays";
    for (auto& e : h.app.events_named("sidecar:restarting")) ADD_FAILURE() << e.payload.dump();
  }
  // Under Wine, a child closing its own standard error and a child exiting at
  // once in a tight restart loop are not reliable yet: native only for now.
  std::vector<const char*> modes = {"badout", "crash"};
  if (!platform::is_windows()) modes = {"badout", "noerr", "crash", "exit"};
  for (const char* mode : modes) {
    SCOPED_TRACE(mode);
    Host h(mode);
    if (std::string(mode) == "crash") {
      ASSERT_TRUE(h.app.wait_for_count("sidecar:ready", 1));
      EXPECT_EQ(h.call("list_skills", Json::object()), Json(nullptr));
    }
    ASSERT_TRUE(h.app.wait_for_count("sidecar:restarted", 1, std::chrono::seconds(90))) << mode;
    EXPECT_EQ(h.app.events_named("sidecar:restarting").at(0).payload,
              (Json{{"attempt", 1}, {"delayMs", 1000}, {"reason", "sidecar process exited"}}))
        << mode;
    EXPECT_TRUE(h.app.events_named("sidecar:never").empty());
  }
}

// Lines nested 60,000 deep (a 120 KB line) are refused before anything walks
// them: logged, cut, as lines that are not JSON, and the engine goes on.
TEST(EngineHost, DeeplyNestedLinesAreTreatedAsNotJson) {
  nalvo::testing::TempDir temp("nalvo-deep");
  const auto& home = temp.path();
  auto saved_home = platform::get_env("HOME");
  nalvo::platform::set_env("HOME", home.string());
  {
    Host h("deep", true);
    ASSERT_TRUE(h.app.wait_for_count("sidecar:afterDeep", 1));
    EXPECT_TRUE(h.app.events_named("sidecar:deep").empty());
    EXPECT_TRUE(h.app.events_named("sidecar:crashed").empty());
  }
  nalvo::platform::set_env("HOME", saved_home);
  const std::string log = nalvo::testing::read_file(home / ".nalvo" / "logs" / "app.log");
  std::size_t refused = 0;
  for (std::size_t p = 0; (p = log.find("Sidecar stdout (non-JSON): ", p)) != std::string::npos; ++p) ++refused;
  EXPECT_EQ(refused, 2u);
  EXPECT_NE(log.find("(cut, 120000 bytes in all)"), std::string::npos);
  EXPECT_LT(log.size(), 20000u) << "the log holds the lines cut, not whole";
}

TEST(EngineHost, DesktopActionsTravelBothWays) {
  Host h("cua");
  ASSERT_TRUE(h.app.wait_for_count("sidecar:cuaReply", 2));
  std::set<std::string> ids;
  for (auto& e : h.app.events_named("sidecar:cuaReply")) {
    ids.insert(e.payload["requestId"].get<std::string>());
    EXPECT_TRUE(e.payload["result"]["ok"].is_boolean());
  }
  EXPECT_EQ(ids, (std::set<std::string>{"r1", "r2"}));
  EXPECT_TRUE(h.app.events_named("sidecar:cuaAction").empty());
}

}  // namespace
}  // namespace nalvo
