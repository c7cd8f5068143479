// The global shortcut of the Windows program: registered with the system for
// the headless shell's loop thread, and a press on the desktop reaches the
// handler there.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/eventually.h"
#include "shell/headless/headless_shell.h"
#include "shell/headless/press_chord_windows.h"

namespace nalvo::shell::headless {
namespace {

struct Seen {
  std::string accelerator;
  bool pressed;
  DWORD thread;
};

TEST(HeadlessShortcut, ASystemPressReachesTheHandlerOnTheLoopThread) {
  std::atomic<DWORD> loop_thread{0};
  std::promise<std::string> registered;
  std::vector<Seen> seen;  // written on the loop thread, read after it ends
  AppDefinition def;
  def.setup = [&](App& app) {
    loop_thread = GetCurrentThreadId();
    auto r = app.register_global_shortcut("CommandOrControl+Shift+2");
    registered.set_value(r ? "" : r.error());
  };
  def.on_global_shortcut = [&](App& app, const std::string& accel, bool pressed) {
    seen.push_back({accel, pressed, GetCurrentThreadId()});
    app.request_exit(0);
  };
  HeadlessApp app(std::move(def));
  int code = -1;
  std::thread loop([&] { code = app.run(); });
  const std::string error = registered.get_future().get();
  ASSERT_EQ(error, "");

  nalvo::testing::press_chord({VK_CONTROL, VK_SHIFT, '2'});
  // Never fired: end the loop anyway after a while, so the test fails
  // rather than hangs.
  std::promise<void> ended;
  std::thread guard([&, over = ended.get_future()] {
    if (over.wait_for(nalvo::testing::kStateWait) != std::future_status::ready) app.request_exit(7);
  });
  loop.join();
  ended.set_value();
  guard.join();
  EXPECT_EQ(code, 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].accelerator, "CommandOrControl+Shift+2");
  EXPECT_TRUE(seen[0].pressed);
  EXPECT_EQ(seen[0].thread, loop_thread.load());
}

TEST(HeadlessShortcut, AShortcutHeldElsewhereIsRefused) {
  std::atomic<bool> done{false};
  std::promise<bool> held;
  std::thread other([&] {
    held.set_value(RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_SHIFT | MOD_NOREPEAT, '3') != FALSE);
    while (!done) Sleep(5);
    UnregisterHotKey(nullptr, 1);
  });
  ASSERT_TRUE(held.get_future().get()) << "another holder could not register";
  std::string error, bad;
  AppDefinition def;
  def.setup = [&](App& app) {
    auto r = app.register_global_shortcut("CommandOrControl+Shift+3");
    error = r ? "" : r.error();
    auto b = app.register_global_shortcut("CommandOrControl+Shift+Space2");
    bad = b ? "" : b.error();
    app.request_exit(0);
  };
  HeadlessApp app(std::move(def));
  EXPECT_EQ(app.run(), 0);
  done = true;
  other.join();
  EXPECT_NE(error.find("held by another program"), std::string::npos) << error;
  EXPECT_NE(bad.find("unsupported key"), std::string::npos) << bad;
}

}  // namespace
}  // namespace nalvo::shell::headless
