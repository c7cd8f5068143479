/*
 * Checks the event queue from the outside: pushes go in, take_items() gives back one JSON array
 * text, and a counter in the wake callback shows when delivery is asked for. The tests take by
 * hand on their own thread, with no loop behind them.
 */
#include "shell/event_batch.h"

#include <gtest/gtest.h>

#include <thread>

namespace nalvo::shell {
namespace {

TEST(EventBatch, DeliversInOrderWithOneWakePerBatch) {
  int wakes = 0;
  EventBatch batch([&] { ++wakes; });
  batch.push("sidecar:token", {{"text", "a"}});
  batch.push("sidecar:token", {{"text", "</script><b>"}});
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(batch.take_items(),
            R"([{"event":"sidecar:token","payload":{"text":"a"}},)"
            R"({"event":"sidecar:token","payload":{"text":"</script><b>"}}])");
  EXPECT_EQ(batch.take_items(), "");
  batch.push("x", nullptr);
  // The take above ended the batch, so this push opened a new one and woke again: 1 becomes 2.
  EXPECT_EQ(wakes, 2);
}

TEST(EventBatch, AHandedBackBufferCarriesNothingOver) {
  EventBatch batch([] {});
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
  batch.push("e", std::string("bad \xff byte"));
  // 0xFF never occurs in UTF-8; U+FFFD, the bytes EF BF BD, must stand in its place.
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
  auto items = nlohmann::json::parse(batch.take_items());
  int next_a = 0, next_b = 0;
  for (auto& item : items) {
    int& next = item["event"] == "a" ? next_a : next_b;
    ASSERT_EQ(item["payload"].get<int>(), next) << "out of order";
    ++next;
  }
  // The loop checks order alone: with the last event lost, 0 to 498 would still pass there.
  EXPECT_EQ(next_a, 500);
  EXPECT_EQ(next_b, 500);
}

}  // namespace
}  // namespace nalvo::shell
