#include "shell/event_batch.h"

namespace nalvo::shell {

void EventBatch::push(const std::string& event, const nlohmann::json& payload) {
  // Built only with the JSON writer, so the batch is always one valid array.
  nlohmann::json item = {{"event", event}, {"payload", payload}};
  std::string text = item.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (!pending_.empty()) pending_ += ',';
    pending_ += text;
    if (!scheduled_) scheduled_ = wake = true;
  }
  if (wake) wake_();
}

std::string EventBatch::take_items() {
  std::string items;
  {
    std::lock_guard lock(mu_);
    items.swap(pending_);
    scheduled_ = false;
  }
  if (items.empty()) return {};
  return "[" + items + "]";
}

}  // namespace nalvo::shell
