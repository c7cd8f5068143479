#include "shell/event_batch.h"

#include <algorithm>

namespace nalvo::shell {

namespace {

// Appends the value as compact JSON, invalid UTF-8 replaced.
void write_json(std::string& out, const nlohmann::json& value) {
  using Serializer = nlohmann::detail::serializer<nlohmann::json>;
  Serializer s(nlohmann::detail::output_adapter<char>(out), ' ', nlohmann::json::error_handler_t::replace);
  s.dump(value, false, false, 0);
}

}  // namespace

void EventBatch::push(const std::string& event, const nlohmann::json& payload) {
  // Written only by the JSON writer, so the batch is always one valid array.
  // The item goes straight into the batch: no copy of the payload first, nor
  // of its text.
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    const size_t before = pending_.size();
    try {
      pending_ += before == 0 ? "[{\"event\":" : ",{\"event\":";
      write_json(pending_, event);
      pending_ += ",\"payload\":";
      write_json(pending_, payload);
      pending_ += '}';
    } catch (...) {
      pending_.resize(before);  // no half item
      throw;
    }
    if (!scheduled_) scheduled_ = wake = true;
  }
  if (wake) wake_();
}

std::string EventBatch::take_items() {
  // The next batch starts with room for one like this, made outside the
  // lock (a growing string would copy itself over and over under it), in
  // a handed-back buffer when there is one, whose pages are already mapped.
  std::string next = std::move(spare_);
  spare_ = std::string();
  next.clear();
  if (next.capacity() < room_) next.reserve(room_);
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

void EventBatch::recycle(std::string&& used) {
  if (used.capacity() <= kMaxRoom && used.capacity() > spare_.capacity()) spare_ = std::move(used);
}

}  // namespace nalvo::shell
