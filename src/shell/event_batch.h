// Host→page events, queued in order from any thread and delivered in batches:
// one script evaluation per main-loop turn, at most one in flight.
#pragma once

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
  std::string take_items();

 private:
  std::function<void()> wake_;
  std::mutex mu_;
  std::string pending_;  // comma-separated JSON objects
  bool scheduled_ = false;
};

}  // namespace nalvo::shell
