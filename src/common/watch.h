// Watch value: the latest of a value, with change detection and sender
// counting. The engine's exit signal is a WatchSender<bool> held by each
// output reader and one WatchReceiver<bool> held by the supervisor.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/channel.h"
#include "common/notifier.h"
#include "common/result.h"

namespace nalvo {

namespace detail {
template <typename T>
struct WatchState : EndsState {
  explicit WatchState(T v) : value(std::move(v)) {}
  T value;
  std::uint64_t version = 0;
};
}  // namespace detail

enum class WatchPoll { Unchanged, Changed, Closed };

template <typename T>
class WatchReceiver;

template <typename T>
class WatchSender {
 public:
  WatchSender() = default;

  // Stores the value and marks it changed; fails (storing nothing) when the
  // receiver is gone.
  Status send(T value) {
    if (!s_) return make_error(kChannelClosed);
    std::unique_lock lock(s_->mu);
    if (!s_->receiver_alive) return make_error(kChannelClosed);
    s_->value = std::move(value);
    ++s_->version;
    s_->changed(lock);
    return {};
  }

  void reset() { s_.reset(); }

 private:
  template <typename U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U);
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {}
  detail::SenderShare<detail::WatchState<T>> s_;
};

template <typename T>
class WatchReceiver {
 public:
  WatchReceiver() = default;
  WatchReceiver(WatchReceiver&&) noexcept = default;
  WatchReceiver& operator=(WatchReceiver&& o) noexcept {
    if (this != &o) {
      release();
      s_ = std::move(o.s_);
      seen_ = o.seen_;
    }
    return *this;
  }
  WatchReceiver(const WatchReceiver&) = delete;
  WatchReceiver& operator=(const WatchReceiver&) = delete;
  ~WatchReceiver() { release(); }

  // Changed (and marks it seen) when a value was sent since the last poll;
  // otherwise Closed once every sender is gone, else Unchanged.
  WatchPoll poll() {
    if (!s_) return WatchPoll::Closed;
    std::lock_guard lock(s_->mu);
    if (s_->version != seen_) {
      seen_ = s_->version;
      return WatchPoll::Changed;
    }
    return s_->senders == 0 ? WatchPoll::Closed : WatchPoll::Unchanged;
  }

  // Blocks until poll() would not answer Unchanged, and answers that.
  WatchPoll wait_changed() {
    if (!s_) return WatchPoll::Closed;
    {
      std::unique_lock lock(s_->mu);
      s_->cv.wait(lock, [&] { return s_->version != seen_ || s_->senders == 0; });
    }
    return poll();
  }

  T get() const {
    std::lock_guard lock(s_->mu);
    return s_->value;
  }

  void add_watcher(const std::shared_ptr<Notifier>& n) {
    if (s_) s_->add_watcher(n);
  }

 private:
  template <typename U>
  friend std::pair<WatchSender<U>, WatchReceiver<U>> make_watch(U);
  explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> s) : s_(std::move(s)) {}
  void release() {
    if (!s_) return;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver_alive = false;
    }
    // Only after unlocking: the last reference takes the mutex with it.
    s_.reset();
  }
  std::shared_ptr<detail::WatchState<T>> s_;
  std::uint64_t seen_ = 0;
};

template <typename T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(T initial) {
  auto s = std::make_shared<detail::WatchState<T>>(std::move(initial));
  return {WatchSender<T>(s), WatchReceiver<T>(s)};
}

}  // namespace nalvo
