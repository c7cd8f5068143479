// Ctrl+Shift+2 pressed on the Windows desktop ends in "global:abort-cua",
// through the program's own handler, as on Linux.
#include <windows.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/eventually.h"
#include "main/startup.h"
#include "shell/headless/headless_shell.h"
#include "shell/headless/press_chord_windows.h"

namespace nalvo {
namespace {

TEST(AbortShortcut, CtrlShift2EmitsAbortCua) {
  // Carries the registration result from setup, on the loop's thread, to the test; an empty string
  // means success.
  std::promise<std::string> registered;
  shell::AppDefinition def;
  def.setup = [&](shell::App& app) {
    auto r = app.register_global_shortcut(kAbortShortcut);
    registered.set_value(r ? "" : r.error());
  };
  // The exit is requested after the handler has emitted, so the event precedes the end of the
  // loop.
  def.on_global_shortcut = [](shell::App& app, const std::string& accel, bool pressed) {
    on_global_shortcut(app, accel, pressed);
    app.request_exit(0);
  };
  shell::headless::HeadlessApp app(std::move(def));
  std::thread loop([&] { app.run(); });
  ASSERT_EQ(registered.get_future().get(), "");
  // Waiting for the answer puts the listener in place before the keys are pressed.
  ASSERT_TRUE(app.call("plugin:event|listen", nlohmann::json{{"event", "global:abort-cua"}}).get().ok);
  testing::press_chord({VK_CONTROL, VK_SHIFT, '2'});
  std::promise<void> ended;
  // If the chord never arrives, the guard ends the loop after kStateWait, so the join below
  // returns and the count check fails instead of the test hanging.
  std::thread guard([&, over = ended.get_future()] {
    if (over.wait_for(nalvo::testing::kStateWait) != std::future_status::ready) app.request_exit(1);
  });
  loop.join();
  // Wakes the guard at once, so a passing run does not sit out the full wait.
  ended.set_value();
  guard.join();
  std::vector<shell::headless::PageEvent> abort;
  for (auto& e : app.events())
    if (e.name == "global:abort-cua") abort.push_back(e);
  ASSERT_EQ(abort.size(), 1u);
  EXPECT_EQ(abort[0].payload, nlohmann::json::object());
}

}  // namespace
}  // namespace nalvo
