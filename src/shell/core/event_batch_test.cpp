/*
 * Checks the event queue from both ends: what a batch looks like as text, and how pushing, taking,
 * recycling and waiting behave together. The first three tests run on one thread and compare the
 * JSON text or its parsed form. The last two push from other threads and number their payloads, so
 * a lost, repeated or reordered event shows up as a wrong number.
 */
#include "shell/core/event_batch.h"

#include <gtest/gtest.h>

#include "common/testing/waiting_thread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace nalvo::shell {
namespace {

TEST(EventBatch, DeliversInOrderWithOneWakePerBatch) {
  int wakes = 0;
  EventBatch batch([&] { ++wakes; });
  batch.push("sidecar:token", {{"text", "a"}});
  batch.push("sidecar:token", {{"text", "</script><b>"}});
  // The first push already asked for a take that has not happened yet, so the second joins that
  // batch silently. After the take below, the next push has to wake again.
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(batch.take_items(),
            R"([{"event":"sidecar:token","payload":{"text":"a"}},)"
            R"({"event":"sidecar:token","payload":{"text":"</script><b>"}}])");
  EXPECT_EQ(batch.take_items(), "");
  batch.push("x", nullptr);
  EXPECT_EQ(wakes, 2);
}

TEST(EventBatch, AHandedBackBufferCarriesNothingOver) {
  EventBatch batch([] {});
  // Over 300,000 bytes in total, far past the initial room of 4096, so the buffer handed back is a
  // large one that held real text.
  for (int i = 0; i < 300; ++i) batch.push("big", std::string(1000, 'x'));
  std::string first = batch.take_items();
  EXPECT_EQ(nlohmann::json::parse(first).size(), 300u);
  batch.recycle(std::move(first));
  batch.push("small", 1);
  EXPECT_EQ(batch.take_items(), R"([{"event":"small","payload":1}])");
  EXPECT_EQ(batch.take_items(), "");
}

TEST(EventBatch, InvalidUtf8IsReplacedNotThrown) {
  EventBatch batch([] {});
  // The byte 0xFF never occurs in valid UTF-8; U+FFFD, encoded as EF BF BD, must stand in its
  // place with the text around it intact.
  batch.push("e", std::string("bad \xff byte"));
  EXPECT_NE(batch.take_items().find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST(EventBatch, ConcurrentPushesKeepEachThreadsOrder) {
  EventBatch batch([] {});
  auto run = [&](const char* who) {
    for (int i = 0; i < 500; ++i) batch.push(who, i);
  };
  std::thread a(run, "a"), b(run, "b");
  a.join();
  b.join();
  // Both threads have been joined, so this one take must hold all 1000 events. The two sequences
  // may interleave freely; only the order within each is checked.
  auto items = nlohmann::json::parse(batch.take_items());
  int next_a = 0, next_b = 0;
  for (auto& item : items) {
    int& next = item["event"] == "a" ? next_a : next_b;
    ASSERT_EQ(item["payload"].get<int>(), next) << "out of order";
    ++next;
  }
  EXPECT_EQ(next_a, 500);
  EXPECT_EQ(next_b, 500);
}

// A producer that waits for room never lets the queue grow past the limit by
// more than one item, while a slow taker on another thread gets everything in
// order; close() frees a producer nobody will make room for.
TEST(EventBatch, WaitingForRoomBoundsTheQueueAndCloseEndsTheWait) {
  constexpr std::size_t kLimit = 4096;
  const std::string text(100, 'x');
  EventBatch batch([] {});
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < 2000; ++i) {
      batch.push("e", {{"i", i}, {"text", text}});
      batch.wait_for_room(kLimit);
    }
    done = true;
  });
  int next = 0;
  std::size_t largest = 0;
  // Goes on after the producer is done until the last events have been taken as well.
  while (!done.load() || next < 2000) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::string items = batch.take_items();
    if (items.empty()) continue;
    largest = std::max(largest, items.size());
    for (auto& item : nlohmann::json::parse(items)) ASSERT_EQ(item["payload"]["i"].get<int>(), next++);
  }
  producer.join();
  EXPECT_EQ(next, 2000);
  // Each push starts with fewer than kLimit bytes queued and adds about 145 (100 of text plus the
  // JSON around it), so 200 leaves a margin.
  EXPECT_LT(largest, kLimit + 200);

  // This one event alone exceeds the limit and nobody takes it, so only close() can end the wait
  // below.
  batch.push("e", std::string(kLimit, 'y'));
  std::atomic<bool> returned{false};
  std::atomic<long> waiter{0};
  std::thread stuck([&] {
    waiter = nalvo::testing::current_thread_id();
    batch.wait_for_room(kLimit);
    returned = true;
  });
  // The thread must be seen waiting before close() is called; otherwise the wait might start on a
  // closed queue and waking a blocked producer would go untested.
  EXPECT_TRUE(nalvo::testing::seen_waiting(waiter, [&] { return returned.load(); }));
  batch.close();
  stuck.join();
  EXPECT_TRUE(returned.load());
  batch.wait_for_room(kLimit);  // closed: no wait at all
}

}  // namespace
}  // namespace nalvo::shell
