#include "shell/event_batch.h"

#include <algorithm>

namespace nalvo::shell {

void EventBatch::push(const std::string& event, const nlohmann::json& payload) {
  // Written only by the JSON writer, so the batch is always one valid array;
  // the payload is written where it is, not copied into an item first.
  constexpr auto replace = nlohmann::json::error_handler_t::replace;
  std::string text = "{\"event\":";
  text += nlohmann::json(event).dump(-1, ' ', false, replace);
  text += ",\"payload\":";
  text += payload.dump(-1, ' ', false, replace);
  text += '}';
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    // The array is written as it fills, so taking it copies nothing.
    pending_ += pending_.empty() ? '[' : ',';
    pending_ += text;
    if (!scheduled_) scheduled_ = wake = true;
  }
  if (wake) wake_();
}

std::string EventBatch::take_items() {
  // The next batch starts with room for one like this, made outside the
  // lock: a growing string would copy itself over and over under it.
  std::string next;
  next.reserve(room_);
  std::string items;
  {
    std::lock_guard lock(mu_);
    items.swap(pending_);
    pending_.swap(next);
    scheduled_ = false;
  }
  room_ = std::min(std::max(items.size() + 1, kMinRoom), kMaxRoom);
  if (!items.empty()) items += ']';
  return items;
}

}  // namespace nalvo::shell
