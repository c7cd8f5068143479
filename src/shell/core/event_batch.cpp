#include "shell/core/event_batch.h"

#include <algorithm>

#include "common/json/writer.h"

namespace nalvo::shell {

void EventBatch::push(const std::string& event, const nlohmann::json& payload) {
  // Written only by the JSON writer (invalid UTF-8 replaced), so the batch is
  // always one valid array. The item goes straight into the batch: no copy of
  // the payload first, nor of its text.
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    const size_t before = pending_.size();
    try {
      pending_ += before == 0 ? "[{\"event\":" : ",{\"event\":";
      CompactJsonWriter out(pending_);
      out.write_string(event);
      out.raw(",\"payload\":", 11);
      out.write(payload);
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
  taken_.notify_all();
  room_ = std::min(std::max(items.size() + 1, kMinRoom), kMaxRoom);
  if (!items.empty()) items += ']';
  return items;
}

void EventBatch::wait_for_room(std::size_t limit) {
  std::unique_lock lock(mu_);
  taken_.wait(lock, [&] { return closed_ || pending_.size() < limit; });
}

void EventBatch::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  taken_.notify_all();
}

void EventBatch::recycle(std::string&& used) {
  if (used.capacity() <= kMaxRoom && used.capacity() > spare_.capacity()) spare_ = std::move(used);
}

}  // namespace nalvo::shell
