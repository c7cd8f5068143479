#include "shell/headless/headless_shell.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace nalvo::shell::headless {
namespace {

// A long run keeps only the recent events; names the shell refuses are not
// recorded and answer the shell's text.
TEST(Headless, KeepsABoundedRecordAndRefusesBadNames) {
  HeadlessApp app{AppDefinition{}};
  auto listening = app.call("plugin:event|listen", Json{{"event", "e:n"}});
  std::thread producer([&] {
    ASSERT_TRUE(listening.get().ok);
    for (std::size_t i = 0; i < HeadlessApp::kKeptEvents * 4; ++i) ASSERT_TRUE(app.emit("e:n", Json(i)).ok());
    for (const char* bad : {"sidecar:a b", "sidecar:a.b", ""}) {
      auto refused = app.emit(bad, nullptr);
      ASSERT_FALSE(refused.ok()) << bad;
      EXPECT_NE(refused.error().find("event name must include only alphanumeric characters"), std::string::npos);
    }
    app.request_exit(0);
  });
  app.run();
  producer.join();
  auto events = app.events();
  ASSERT_EQ(events.size(), HeadlessApp::kKeptEvents);
  EXPECT_EQ(events.front().payload, Json(HeadlessApp::kKeptEvents * 3));
  EXPECT_EQ(events.back().payload, Json(HeadlessApp::kKeptEvents * 4 - 1));
}

// Work posted from a worker after the loop has ended is dropped: it never
// runs on the worker's thread in the loop's place, nor is it kept for a loop
// that will not come.
TEST(Headless, PostsAfterTheLoopEndedAreDropped) {
  HeadlessApp app{AppDefinition{}};
  app.request_exit(0);
  EXPECT_EQ(app.run(), 0);
  std::atomic<bool> ran{false};
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> held = token;
  std::thread([&] { app.post_to_ui([&ran, token = std::move(token)] { ran = true; }); }).join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(held.expired()) << "the dropped work is still kept";
}

}  // namespace
}  // namespace nalvo::shell::headless
