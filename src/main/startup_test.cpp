/*
 * Runs the start-up hooks against a headless app and checks what they emit, print and return. Most
 * tests build a definition with the real handlers, let the loop run to its exit request and then
 * look at the events, the captured stderr or the exit status. The engine is played by an ordinary
 * long-running child process, and a failing supervisor or thread by a lambda. The last test calls
 * the file server of the real application context directly, with the environment pointed at a
 * temporary home folder.
 */
#include "main/startup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <thread>

#include "common/testing/command_table.h"
#include "common/testing/eventually.h"
#include "common/testing/read_file.h"
#include "main/app_context.h"
#include "main/app_state.h"
#include "platform/env.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "shell/headless/headless_shell.h"

namespace nalvo {
namespace {

using shell::headless::HeadlessApp;

// Only the two handlers under test are set; a test that needs a setup hook adds its own.
shell::AppDefinition definition_with_handlers() {
  shell::AppDefinition definition;
  definition.on_global_shortcut = &on_global_shortcut;
  definition.on_run_event = &on_run_event;
  return definition;
}

TEST(Startup, OnePressEmitsOneAbortAndReleaseNothing) {
  HeadlessApp app(definition_with_handlers());
  // run() blocks until the exit, so the loop gets its own thread while the test calls into it.
  std::thread loop([&] { app.run(); });
  // The answer is awaited so that the listener exists before the press; an event emitted earlier
  // could be missed.
  ASSERT_TRUE(app.call("plugin:event|listen", nlohmann::json{{"event", "global:abort-cua"}}).get().ok);
  app.press_global_shortcut(kAbortShortcut);  // a press, then a release
  app.request_exit(0);
  loop.join();
  auto events = app.events();
  // The handler returns early when pressed is false, so the press and release pair gives one
  // event, not two.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "global:abort-cua");
  EXPECT_EQ(events[0].payload, nlohmann::json::object());
  EXPECT_EQ(nalvo::testing::host_event_differences(events[0].name, events[0].payload), std::vector<std::string>{});
}

// Covers two early returns of on_run_event: no AppState stored, and an AppState whose engine id is
// empty.
TEST(Startup, ExitWithoutStateOrEngineKillsNothing) {
  {
    HeadlessApp app(definition_with_handlers());
    app.request_exit(0);
    EXPECT_EQ(app.run(), 0);  // no AppState stored: nothing to do
  }
  HeadlessApp app(definition_with_handlers());
  auto [tx, rx] = main::make_request_channel();
  // The state is stored but sidecar_pid is never set, so the handler gets past the state check and
  // stops at the empty id.
  app.state().manage(std::make_shared<main::AppState>(std::move(tx)));
  app.request_exit(0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app.run(), 0);
  // The "App exiting" line is printed only when there is an id to kill, so silence shows that the
  // kill was not reached.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A supervisor that cannot be started leaves a program that can never reach
// its engine: the error is printed and the loop ends with 101.
TEST(Startup, ASupervisorThatCannotStartEndsTheProgramWith101) {
  shell::AppDefinition definition = definition_with_handlers();
  definition.setup = [](shell::App& app) {
    // Replaces the default starter, so setup_app does its real work up to the start and then takes
    // its failure branch.
    setup_app(app, [](shell::App&, Receiver<std::string>, sidecar::SupervisorOptions) -> Status {
      return make_error("failed to start a thread: Resource temporarily unavailable");
    });
  };
  HeadlessApp app(std::move(definition));
  ::testing::internal::CaptureStderr();
  // setup_app itself returns nothing; its failure shows only as the exit status it requests.
  EXPECT_EQ(app.run(), kStartupFailureStatus);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to start the sidecar supervisor: failed to start a thread: Resource temporarily unavailable\n");
}

// Each case pairs a build function with a thread runner. The thrown 42 is no std::exception, so
// only a catch-all turns it into an error. The last runner never calls build, and its own text
// must win over the message for a missing definition.
TEST(Startup, ContextBuildFailuresOfAnyKindBecomeOneError) {
  auto real_thread = &platform::run_on_thread_with_stack;
  struct Case {
    std::function<shell::AppDefinition()> build;
    ThreadRunner thread;
    std::string error;  // empty: built
  } cases[] = {
      {[] { return shell::AppDefinition{}; }, real_thread, ""},
      {[]() -> shell::AppDefinition { throw std::runtime_error("bad grant"); }, real_thread,
       "the generated application context failed during its creation"},
      {[]() -> shell::AppDefinition { throw 42; }, real_thread,
       "the generated application context failed during its creation"},
      {[] { return shell::AppDefinition{}; },
       [](std::size_t, const char*, const std::function<void()>&) -> Status { return make_error("no memory"); },
       "unable to create thread with 8MiB stack: no memory"},
  };
  for (auto& c : cases) {
    auto built = build_context_on_big_stack(c.build, c.thread);
    // A successful build is mapped to the empty string, so one comparison serves both outcomes.
    EXPECT_EQ(built.ok() ? "" : built.error(), c.error);
  }
}

// Starts a real child that would run for an hour, records its id as the engine's and lets the exit
// event end it. The id must be cleared as well, so that nothing later kills a process by a stale
// number.
TEST(Startup, ExitEndsTheRunningEngineAndClearsItsId) {
  platform::SpawnOptions options;
  if (platform::is_windows()) {
    options.program = "cmd";
    options.args = {"/c", "ping", "-n", "3600", "127.0.0.1"};
  } else {
    options.program = "sleep";
    options.args = {"3600"};
  }
  // The child's output plays no part here, so no pipes are made that would have to be drained.
  options.pipe_stdio = false;
  auto child = platform::spawn(options);
  ASSERT_TRUE(child.ok()) << child.error();

  HeadlessApp app(definition_with_handlers());
  auto [tx, rx] = main::make_request_channel();
  auto state = std::make_shared<main::AppState>(std::move(tx));
  // Does by hand what the supervisor's on_pid callback does when an engine starts.
  state->sidecar_pid.set((*child)->pid());
  app.state().manage(state);
  app.request_exit(0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app.run(), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("App exiting \xE2\x80\x94 killing sidecar PID " + std::to_string((*child)->pid()) + "\n"),
            std::string::npos)
      << err;
  // on_run_event swaps the id for nullopt while holding the lock, before it kills.
  EXPECT_FALSE(state->sidecar_pid.get().has_value());
  // The child would run for an hour: it ends within the wait only because it
  // was killed.
  auto ended = std::async(std::launch::async, [&] { return (*child)->wait(); });
  // Killing the child here lets ended.get() below return, so a failure is reported instead of
  // blocking for the hour.
  if (ended.wait_for(nalvo::testing::kStateWait) != std::future_status::ready) {
    (void)(*child)->kill();
    ADD_FAILURE() << "the engine was left running";
  }
  auto code = ended.get();
  ASSERT_TRUE(code.ok()) << code.error();
  if (!platform::is_windows()) {
    // A child ended by a signal is reported as 128 plus the signal's number; SIGKILL is 9, which
    // gives 137.
    EXPECT_EQ(code.value(), 128 + 9);
  }
  (void)(*child)->kill();  // what the shell started (the ping under Windows) goes too
}

// The program's file server writes the misses of a path to the host
// log only with debug output on.
TEST(Startup, TheFileServerLogsMissesWhenDebugging) {
  const auto home = std::filesystem::temp_directory_path() / "nalvo-startup-test-file-server-log";
  // Clears what an earlier, interrupted run may have left, since old log lines would spoil the
  // searches below.
  std::filesystem::remove_all(home);
  platform::set_env("HOME", home.string());
  platform::set_env("NALVO_FILE_LOG", std::nullopt);
  auto log = [&] { return nalvo::testing::read_file(home / ".nalvo" / "logs" / "app.log"); };
  shell::AppDefinition def = build_app_context();
  ASSERT_TRUE(def.serve);
  platform::set_env("NALVO_DEBUG", std::nullopt);
  // The request misses either way; only the logging depends on NALVO_DEBUG.
  EXPECT_EQ(def.serve("/chat/1", "nalvo://localhost").status, 404);
  EXPECT_EQ(log().find("embedded file not found"), std::string::npos);
  platform::set_env("NALVO_DEBUG", "1");
  // A different path from the first request, so the lines found below can come only from this one.
  EXPECT_EQ(def.serve("/chat/2", "nalvo://localhost").status, 404);
  platform::set_env("NALVO_DEBUG", std::nullopt);
  const std::string text = log();
  // One request tries three names: the path itself, with ".html" added, and as a folder with
  // "index.html". Each miss has its own line.
  for (const char* miss : {"/chat/2", "/chat/2.html", "/chat/2/index.html"})
    EXPECT_NE(text.find(std::string("[INFO] [desktop-host] embedded file not found: ") + miss + "\n"),
              std::string::npos)
        << miss << " in " << text;
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace nalvo
