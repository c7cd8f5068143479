#include "shell/gtk/gtk_shell.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace nalvo::shell::gtk {
namespace {

// The real window's shell: exit asked for in setup ends the loop; afterwards
// work posted from a worker is dropped instead of running on that worker, and
// event names outside the allowed set are refused with the shell's text.
TEST(GtkShell, LateWorkIsDroppedAndBadEventNamesRefused) {
  AppDefinition definition;
  App* app = nullptr;
  Status bad_name, good_name;
  definition.setup = [&](App& a) {
    app = &a;
    bad_name = a.emit("sidecar:a b", nullptr);
    good_name = a.emit("sidecar:ok", nullptr);
    a.request_exit(7);
  };
  int code = run(std::move(definition), {.one_instance = false});
  if (code == 101 && !app) GTEST_SKIP() << "no display";
  ASSERT_EQ(code, 7);
  ASSERT_FALSE(bad_name.ok());
  EXPECT_EQ(bad_name.error(),
            "invalid event name \"sidecar:a b\": event name must include only alphanumeric characters, `-`, `/`, `:` "
            "and `_`");
  EXPECT_TRUE(good_name.ok()) << good_name.error();

  std::atomic<bool> ran{false};
  std::thread([&] { app->post_to_ui([&] { ran = true; }); }).join();
  EXPECT_FALSE(ran) << "late work ran on the worker's thread";
}

}  // namespace
}  // namespace nalvo::shell::gtk
