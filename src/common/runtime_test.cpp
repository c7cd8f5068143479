#include "common/runtime.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/eventually.h"

namespace nalvo {
namespace {

using namespace std::chrono_literals;

// What a program does before main returns: every thread it started has ended,
// or shutdown says it has not.
TEST(Runtime, ShutdownJoinsThePoolAndWaitsForBlockingThreads) {
  auto rt = std::make_unique<Runtime>(2);
  std::promise<void> release;
  std::atomic<bool> reader_done{false};
  ASSERT_TRUE(rt->spawn_blocking([&, f = release.get_future().share()] {
    f.wait();
    reader_done = true;
  }).ok());
  // The reader is let go only once shutdown has begun (new threads are
  // refused from then on), so shutdown has to wait for it.
  std::thread releaser([&] {
    while (rt->spawn_blocking([] {}).ok()) std::this_thread::sleep_for(1ms);
    release.set_value();
  });
  EXPECT_TRUE(rt->shutdown(std::chrono::minutes(2)));
  EXPECT_TRUE(reader_done.load());
  EXPECT_EQ(rt->blocking_threads(), 0);
  releaser.join();

  // A post after shutdown is dropped: let go of with the runtime (the last
  // ending thread may hold that a moment longer) without having run.
  std::atomic<bool> ran{false};
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> held = token;
  rt->post([&, token = std::move(token)] { ran = true; });
  EXPECT_FALSE(rt->spawn_blocking([] {}).ok());
  rt.reset();
  EXPECT_TRUE(nalvo::testing::eventually([&] { return held.expired(); })) << "the task is still kept to run";
  EXPECT_FALSE(ran.load());
}

// A thread that never ends (a pipe nobody closes) bounds the wait instead of
// holding the exit; the thread may still end after the runtime is gone.
TEST(Runtime, ShutdownGivesUpOnAThreadThatDoesNotEnd) {
  std::promise<void> release;
  {
    Runtime rt(1);
    ASSERT_TRUE(rt.spawn_blocking([f = release.get_future().share()] { f.wait(); }).ok());
    EXPECT_FALSE(rt.shutdown(100ms));
    EXPECT_EQ(rt.blocking_threads(), 1);
  }
  release.set_value();
  std::this_thread::sleep_for(50ms);
}

TEST(Runtime, ShutdownGivesUpOnAPoolTaskThatDoesNotReturn) {
  auto rt = std::make_unique<Runtime>(1);
  std::promise<void> release;
  std::promise<void> started;
  rt->post([&, f = release.get_future().share()] {
    started.set_value();
    f.wait();
  });
  started.get_future().wait();
  EXPECT_FALSE(rt->shutdown(100ms));
  release.set_value();
  std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace nalvo
