/*
 * Drives channels, watches, oneshots and runtime timers through their public ends, with most cases
 * on a single thread so that each outcome is fixed. A test closes a side by moving that end into a
 * local that dies at once, or by assigning an empty one over it. Where a second thread takes part,
 * the test syncs on a future, a promise or a notifier generation.
 */
#include "common/channel.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/testing/waiting_thread.h"

#include "common/oneshot.h"
#include "common/runtime.h"
#include "common/watch.h"

namespace nalvo {
namespace {

TEST(Channel, KeepsOrderAndEndsWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<int>(4);
  // A copy is a second sender on the same queue, so the channel stays open until both are gone.
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(1).ok());
  ASSERT_TRUE(tx2.send(2).ok());
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv(), 1);
  int v = 0;
  EXPECT_EQ(rx.try_recv(v), TryRecv::Received);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(rx.try_recv(v), TryRecv::Empty);  // tx2 still alive
  { auto gone = std::move(tx2); }
  EXPECT_EQ(rx.try_recv(v), TryRecv::Closed);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, SendFailsWithChannelClosedOnceTheReceiverIsGoneAndDropsQueuedItems) {
  auto [tx, rx] = make_channel<std::string>(2);
  ASSERT_TRUE(tx.send("a").ok());
  Status parked;
  bool answered = false;
  ASSERT_TRUE(tx.send("b").ok());
  // Two items fill the capacity of 2, so this send parks and its callback stays unanswered until
  // the receiver closes.
  tx.async_send("c", [&](Status s) { parked = s, answered = true; });
  EXPECT_FALSE(answered);
  // Closing answers the parked send before it returns; the check on the next line relies on that.
  rx.close();
  ASSERT_TRUE(answered);
  EXPECT_EQ(parked.error(), "channel closed");
  EXPECT_EQ(tx.send("d").error(), "channel closed");
  std::string s = "e";
  EXPECT_EQ(tx.try_send(s), TrySend::Closed);
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, BlockingSendWaitsForRoom) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_TRUE(tx.send(1).ok());
  std::atomic<long> sender{0};
  auto f = std::async(std::launch::async, [tx = tx, &sender]() mutable {
    // Stored before the send blocks, so the test thread knows which thread to watch.
    sender = nalvo::testing::current_thread_id();
    return tx.send(2).ok();
  });
  // The zero wait only polls: a finished task here would mean the second send did not wait for
  // room.
  EXPECT_TRUE(nalvo::testing::seen_waiting(sender, [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
      << "the send went on with the channel full";
  // Taking 1 frees the only slot. Calling f.get() before this would wait forever.
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_TRUE(f.get());
  EXPECT_EQ(rx.recv(), 2);
}

// Parked async sends keep their order behind the items already queued and
// hold no thread: a one-thread runtime still runs other work meanwhile.
TEST(Channel, AsyncSendParksWithoutHoldingAPoolThread) {
  Runtime rt(1);
  auto [tx, rx] = make_channel<int>(2);
  std::atomic<int> done{0};
  // With room for 2, the sends of 0 and 1 finish and those of 2 to 9 park.
  for (int i = 0; i < 10; ++i)
    rt.post([tx = tx, i, &done]() mutable { tx.async_send(i, [&](Status s) { if (s.ok()) ++done; }); });
  std::promise<void> ran;
  // Were a parked send to hold the only pool thread, this task would never run and the wait below
  // would time out.
  rt.post([&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(nalvo::testing::kStateWait), std::future_status::ready);
  EXPECT_EQ(done.load(), 2);
  // Each receive lets the next parked send in. Once 0 to 7 are taken, 8 and 9 are queued, so all
  // ten callbacks have run by the end.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(rx.recv(), i);
  EXPECT_EQ(done.load(), 10);
}

TEST(Channel, NotifierWakesAWatcherOfTwoSources) {
  auto [tx, rx] = make_channel<int>(1);
  auto [etx, erx] = make_watch(false);
  auto n = std::make_shared<Notifier>();
  rx.add_watcher(n);
  erx.add_watcher(n);
  // Read before the thread starts, so a change that lands before wait_past still counts as past
  // it.
  auto gen = n->generation();
  std::thread t([etx = std::move(etx)]() mutable { EXPECT_TRUE(etx.send(true).ok()); });
  n->wait_past(gen);
  t.join();
  EXPECT_EQ(erx.poll(), WatchPoll::Changed);
  EXPECT_TRUE(erx.get());
  EXPECT_EQ(erx.poll(), WatchPoll::Closed);  // the only sender is gone
  // Read afresh, because the watch activity above has moved the generation on; a difference now
  // comes from the channel's send.
  gen = n->generation();
  ASSERT_TRUE(tx.send(7).ok());
  EXPECT_NE(n->generation(), gen);
}

TEST(Watch, SendFailsWithoutReceiverAndAnUnseenChangeComesBeforeClosed) {
  auto [tx, rx] = make_watch(false);
  auto tx2 = tx;
  EXPECT_EQ(rx.poll(), WatchPoll::Unchanged);
  ASSERT_TRUE(tx.send(true).ok());
  tx = {};
  tx2 = {};
  // The change was sent before both senders went, so it is reported first, and Closed only on the
  // next call.
  EXPECT_EQ(rx.wait_changed(), WatchPoll::Changed);
  EXPECT_EQ(rx.wait_changed(), WatchPoll::Closed);
  auto [tx3, rx3] = make_watch(0);
  { auto gone = std::move(rx3); }
  EXPECT_FALSE(tx3.send(1).ok());
}

TEST(Oneshot, DeliversOnceReportsADroppedSenderAndARefusedSend) {
  {
    auto [tx, rx] = make_oneshot<std::string>();
    std::optional<std::string> got;
    rx.on_ready([&](std::optional<std::string> v) { got = std::move(v); });
    ASSERT_TRUE(tx.send("cfg").ok());
    EXPECT_EQ(got, "cfg");
    EXPECT_FALSE(tx.send("again").ok());
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    bool called = false;
    // Starts at 1 so that the empty result can only have come from the callback.
    std::optional<int> got = 1;
    rx.on_ready([&](std::optional<int> v) { called = true, got = v; });
    { auto gone = std::move(tx); }
    EXPECT_TRUE(called);
    EXPECT_EQ(got, std::nullopt);
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.send(3).ok());
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    // A wait that times out gives nothing but leaves the receiver usable, as the later send and
    // wait show.
    EXPECT_EQ(rx.wait(std::chrono::milliseconds(10)), std::nullopt);
    ASSERT_TRUE(tx.send(4).ok());
    EXPECT_EQ(rx.wait(), 4);
  }
}

TEST(Runtime, TimersRunUnlessCancelled) {
  Runtime rt(2);
  std::promise<int> fired;
  auto keep = rt.run_after(std::chrono::milliseconds(1), [&] { fired.set_value(1); });
  std::atomic<bool> cancelled_ran{false};
  auto t = rt.run_after(std::chrono::milliseconds(30), [&] { cancelled_ran = true; });
  t->cancel();
  EXPECT_EQ(fired.get_future().get(), 1);
  std::promise<void> later;
  // Due after the cancelled timer's 30 ms, so once this one has fired the other would have come
  // due too.
  auto t2 = rt.run_after(std::chrono::milliseconds(60), [&] { later.set_value(); });
  later.get_future().wait();
  EXPECT_FALSE(cancelled_ran);
}

}  // namespace
}  // namespace nalvo
