#include "common/blocking_pool.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/testing/eventually.h"

namespace nalvo {
namespace {

// Twenty jobs that each hold their thread until released: never more than the
// pool's four run at once, the rest wait, and every one runs in the end.
TEST(BlockingPool, RunsAtMostItsLimitAtOnceAndQueuesTheRest) {
  BlockingPool pool(4, std::chrono::milliseconds(200));
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, peak = 0, done = 0;
  bool release = false;
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(pool.submit([&] {
      std::unique_lock l(mu);
      peak = std::max(peak, ++running);
      cv.notify_all();
      cv.wait(l, [&] { return release; });
      --running;
      ++done;
      cv.notify_all();
    }).ok());
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, nalvo::testing::kStateWait, [&] { return running == 4; }));
  }
  // Workers are started by submit alone: four now means four for good, all
  // busy, the other sixteen jobs queued behind them.
  EXPECT_EQ(pool.threads(), 4u);
  {
    std::unique_lock l(mu);
    EXPECT_EQ(peak, 4);
    release = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(l, nalvo::testing::kStateWait, [&] { return done == 20; }));
    EXPECT_EQ(peak, 4);
  }
  // Idle workers end after their keep-alive: the pool holds no threads at rest.
  EXPECT_TRUE(nalvo::testing::eventually([&] { return pool.threads() == 0; }));
  std::atomic<bool> ran{false};
  ASSERT_TRUE(pool.submit([&] { ran = true; }).ok());
  EXPECT_TRUE(nalvo::testing::eventually([&] { return ran.load(); })) << "a job after the workers ended starts a new one";
}

}  // namespace
}  // namespace nalvo
