// Host→page events, queued in order from any thread and delivered in batches:
// one script evaluation per main-loop turn, at most one in flight.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nalvo::shell {

class EventBatch {
 public:
  // wake is called (from the pushing thread) when the first event of a batch
  // arrives; it must arrange for take_items() to run on the UI thread.
  explicit EventBatch(std::function<void()> wake) : wake_(std::move(wake)) {}

  void push(const std::string& event, const nlohmann::json& payload);

  // Every queued event, in order, as one JSON array text, or "" when none.
  // One thread at a time (the UI thread).
  std::string take_items();
  // Waits while the queued events hold `limit` bytes or more, until a batch
  // is taken or close() is called: lets a producer that can wait (the
  // engine's reader) keep pace with the page. Never on the taking thread.
  void wait_for_room(std::size_t limit);
  // Ends every wait for room, for good: nobody takes batches any more.
  void close();

  // Hands a taken batch's buffer back once its text is no longer needed, for
  // a later batch to fill. The thread that calls take_items().
  void recycle(std::string&& used);

 private:
  std::function<void()> wake_;
  std::mutex mu_;
  std::string pending_;  // "[" and comma-separated JSON objects, or empty
  bool scheduled_ = false;
  bool closed_ = false;
  std::condition_variable taken_;  // for wait_for_room()
  // Room made for the next batch: the last one's size, within these bounds.
  static constexpr std::size_t kMinRoom = 4096, kMaxRoom = 64u << 20;
  std::size_t room_ = kMinRoom;  // used by take_items() alone
  std::string spare_;            // likewise: a handed-back buffer
};

}  // namespace nalvo::shell
