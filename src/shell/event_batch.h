// Host→page events, queued in order from any thread and delivered in batches:
// one script evaluation per main-loop turn.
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
  // arrives; it must arrange for take_script() to run on the UI thread.
  explicit EventBatch(std::function<void()> wake) : wake_(std::move(wake)) {}

  void push(const std::string& event, const nlohmann::json& payload);

  // The script that delivers every queued event, in order, or "" when none.
  std::string take_script();

 private:
  std::function<void()> wake_;
  std::mutex mu_;
  std::string pending_;  // comma-separated JSON objects
  bool scheduled_ = false;
};

}  // namespace nalvo::shell
