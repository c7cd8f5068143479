// The program killed outright (SIGKILL: no exit handler runs) still takes its
// engine with it, and what the engine started, even in a session of its own.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/eventually.h"
#include "platform/process.h"
#include "shell/fake_app.h"
#include "sidecar/supervisor.h"
#include "platform/env.h"

namespace nalvo {
namespace {

using Json = nlohmann::json;

// The engine and its child would run for minutes: only their reaping ends them
// within this wait. One that survives is ended here.
bool ends_soon(int pid) {
  if (nalvo::testing::eventually([&] { return ::kill(pid, 0) != 0; })) return true;
  ::kill(pid, SIGKILL);
  return false;
}

// Plays the program for the test below: the real engine host with the fake
// engine in "family" mode; prints the engine's pid and its child's, then waits
// to be killed.
TEST(EngineReaper, DISABLED_Program) {
  nalvo::platform::set_env("NALVO_FILE_LOG", "0");
  nalvo::platform::set_env("FAKE_ENGINE_MODE", "family");
  auto& app = *new testing::FakeApp;
  auto [tx, rx] = make_channel<std::string>(64);
  ASSERT_TRUE(sidecar::start_supervisor(app, std::move(rx)).ok());
  ASSERT_TRUE(app.wait_for_count("sidecar:family", 1));
  auto family = app.events_named("sidecar:family").at(0).payload;
  std::printf("\nfamily %d %d\n", family["engine"].get<int>(), family["child"].get<int>());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::minutes(5));
}

TEST(EngineReaper, KillingTheProgramEndsTheEngineAndItsChildren) {
  auto self = platform::current_executable_path();
  ASSERT_TRUE(self.ok());
  platform::SpawnOptions o;
  o.program = *self;
  o.args = {"--gtest_also_run_disabled_tests", "--gtest_filter=EngineReaper.DISABLED_Program"};
  o.contain = false;  // killed alone, as a user or the system would
  auto program = platform::spawn(o);
  ASSERT_TRUE(program.ok()) << program.error();
  std::string out;
  int engine = 0, child = 0;
  char buf[256];
  while (out.find("family ") == std::string::npos || out.find('\n', out.find("family ")) == std::string::npos) {
    auto n = (*program)->stdout_pipe->read(buf, sizeof buf);
    ASSERT_TRUE(n.ok() && n.value() > 0) << out;
    out.append(buf, n.value());
  }
  ASSERT_EQ(std::sscanf(out.c_str() + out.find("family "), "family %d %d", &engine, &child), 2) << out;
  ASSERT_EQ(::kill(engine, 0), 0);
  ASSERT_EQ(::kill(child, 0), 0);

  ASSERT_EQ(::kill(static_cast<pid_t>((*program)->pid()), SIGKILL), 0);
  EXPECT_EQ((*program)->wait().value(), 128 + SIGKILL);
  EXPECT_TRUE(ends_soon(engine)) << "the engine outlived the program";
  EXPECT_TRUE(ends_soon(child)) << "the engine's child outlived the program";
}

}  // namespace
}  // namespace nalvo
