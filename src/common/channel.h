// Bounded first-in, first-out channel with sender counting.
//
// make_channel<T>(capacity) gives one Receiver and one Sender; copy the Sender
// for more senders. A send fails with "channel closed" once the Receiver is
// gone (items still queued are dropped then). A receive returns nullopt once
// every Sender is gone and nothing is left to take.
//
// Senders on blocking threads use send(); tasks on the async runtime use
// async_send(), which queues the item with its callback when the channel is
// full instead of holding a thread. The callback runs exactly once, on the
// thread that made room (or closed the channel), or inline when there was room:
// keep it short, post heavier work elsewhere.
//
// A thread that watches several sources at once registers a Notifier with
// add_watcher(); it is bumped on every push, pop and close.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/notifier.h"
#include "common/result.h"

namespace nalvo {

inline constexpr const char* kChannelClosed = "channel closed";

namespace detail {

template <typename T>
struct ChannelState {
  struct Waiting {
    T value;
    std::function<void(Status)> done;
  };

  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> items;
  std::deque<Waiting> waiting;
  const std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::vector<std::weak_ptr<Notifier>> watchers;

  // Called with mu held; returns the watchers to bump once it is released.
  std::vector<std::shared_ptr<Notifier>> changed_locked() {
    std::vector<std::shared_ptr<Notifier>> out;
    for (auto& w : watchers)
      if (auto n = w.lock()) out.push_back(std::move(n));
    return out;
  }
  static void bump(const std::vector<std::shared_ptr<Notifier>>& ns) {
    for (auto& n : ns) n->notify();
  }
};

}  // namespace detail

enum class TrySend { Sent, Full, Closed };
enum class TryRecv { Received, Empty, Closed };

template <typename T>
class Receiver;

template <typename T>
class Sender {
 public:
  Sender() = default;
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() { release(); }

  explicit operator bool() const { return s_ != nullptr; }

  // Blocks while the channel is full. Fails with "channel closed" when the
  // receiver is gone (or this sender is empty); the item is dropped then.
  Status send(T value) {
    if (!s_) return make_error(kChannelClosed);
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] {
      return !s_->receiver_alive ||
             (s_->items.size() < s_->capacity && s_->waiting.empty());
    });
    if (!s_->receiver_alive) return make_error(kChannelClosed);
    s_->items.push_back(std::move(value));
    auto ns = s_->changed_locked();
    lock.unlock();
    s_->cv.notify_all();
    detail::ChannelState<T>::bump(ns);
    return {};
  }

  // Never blocks. On Sent the value has been moved from; otherwise untouched.
  TrySend try_send(T& value) {
    if (!s_) return TrySend::Closed;
    std::unique_lock lock(s_->mu);
    if (!s_->receiver_alive) return TrySend::Closed;
    if (s_->items.size() >= s_->capacity || !s_->waiting.empty()) return TrySend::Full;
    s_->items.push_back(std::move(value));
    auto ns = s_->changed_locked();
    lock.unlock();
    s_->cv.notify_all();
    detail::ChannelState<T>::bump(ns);
    return TrySend::Sent;
  }

  // Queues value now, or parks it with done until there is room; done gets
  // success once the value is in the channel, or "channel closed".
  void async_send(T value, std::function<void(Status)> done) {
    if (!s_) {
      done(make_error(kChannelClosed));
      return;
    }
    std::unique_lock lock(s_->mu);
    if (!s_->receiver_alive) {
      lock.unlock();
      done(make_error(kChannelClosed));
      return;
    }
    if (s_->items.size() < s_->capacity && s_->waiting.empty()) {
      s_->items.push_back(std::move(value));
      auto ns = s_->changed_locked();
      lock.unlock();
      s_->cv.notify_all();
      detail::ChannelState<T>::bump(ns);
      done({});
      return;
    }
    s_->waiting.push_back({std::move(value), std::move(done)});
  }

  // True once the receiver is gone.
  bool is_closed() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mu);
    return !s_->receiver_alive;
  }

  void add_watcher(const std::shared_ptr<Notifier>& n) {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    s_->watchers.push_back(n);
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }

  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    ++s_->senders;
  }
  void release() {
    if (!s_) return;
    std::unique_lock lock(s_->mu);
    bool last = --s_->senders == 0;
    std::vector<std::shared_ptr<Notifier>> ns;
    if (last) ns = s_->changed_locked();
    lock.unlock();
    if (last) {
      s_->cv.notify_all();
      detail::ChannelState<T>::bump(ns);
    }
    s_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  explicit operator bool() const { return s_ != nullptr; }

  // Blocks until an item is there; nullopt once every sender is gone and the
  // channel is empty.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->items.empty() || !s_->waiting.empty() || s_->senders == 0; });
    return take(lock);
  }

  // Never blocks. On Received, out holds the item.
  TryRecv try_recv(T& out) {
    if (!s_) return TryRecv::Closed;
    std::unique_lock lock(s_->mu);
    if (s_->items.empty() && s_->waiting.empty())
      return s_->senders == 0 ? TryRecv::Closed : TryRecv::Empty;
    out = std::move(*take(lock));
    return TryRecv::Received;
  }

  void add_watcher(const std::shared_ptr<Notifier>& n) {
    if (!s_) return;
    std::lock_guard lock(s_->mu);
    s_->watchers.push_back(n);
  }

  // Drops the receiving end now: queued items are dropped and every send,
  // waiting or later, fails with "channel closed".
  void close() {
    if (!s_) return;
    std::unique_lock lock(s_->mu);
    s_->receiver_alive = false;
    s_->items.clear();
    auto waiting = std::move(s_->waiting);
    s_->waiting.clear();
    auto ns = s_->changed_locked();
    lock.unlock();
    s_->cv.notify_all();
    detail::ChannelState<T>::bump(ns);
    for (auto& w : waiting) w.done(make_error(kChannelClosed));
    s_.reset();
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}

  // With the lock held and something to take: pops one item, moves the first
  // parked async send into the room it leaves, and answers that sender.
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    if (s_->items.empty() && s_->waiting.empty()) return std::nullopt;
    std::function<void(Status)> done;
    std::optional<T> out;
    if (s_->items.empty()) {
      out.emplace(std::move(s_->waiting.front().value));
      done = std::move(s_->waiting.front().done);
      s_->waiting.pop_front();
    } else {
      out.emplace(std::move(s_->items.front()));
      s_->items.pop_front();
      if (!s_->waiting.empty()) {
        s_->items.push_back(std::move(s_->waiting.front().value));
        done = std::move(s_->waiting.front().done);
        s_->waiting.pop_front();
      }
    }
    auto ns = s_->changed_locked();
    lock.unlock();
    s_->cv.notify_all();
    detail::ChannelState<T>::bump(ns);
    if (done) done({});
    return out;
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>(capacity);
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace nalvo
