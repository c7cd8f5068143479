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

// What the two ends of a channel (or a watch value) share besides what they
// carry: the lock, the wake-up of a blocked end, the count of senders,
// whether the receiver is there, and the watching threads' notifiers.
struct EndsState {
  std::mutex mu;
  std::condition_variable cv;
  std::size_t senders = 0;
  bool receiver_alive = true;
  std::vector<std::weak_ptr<Notifier>> watchers;

  // Called with mu held by lock: releases it, then wakes the blocked ends
  // and bumps every watcher still there.
  void changed(std::unique_lock<std::mutex>& lock) {
    std::vector<std::shared_ptr<Notifier>> ns;
    for (auto& w : watchers)
      if (auto n = w.lock()) ns.push_back(std::move(n));
    lock.unlock();
    cv.notify_all();
    for (auto& n : ns) n->notify();
  }
  void add_sender() {
    std::lock_guard lock(mu);
    ++senders;
  }
  // The last sender gone is a change: the receiver learns it is closed.
  void drop_sender() {
    std::unique_lock lock(mu);
    if (--senders == 0) changed(lock);
  }
  void add_watcher(const std::shared_ptr<Notifier>& n) {
    std::lock_guard lock(mu);
    watchers.push_back(n);
  }
};

// A sender's counted share of the state: a copy is one sender more, and the
// last one gone closes the sending side.
template <typename State>
class SenderShare {
 public:
  SenderShare() = default;
  explicit SenderShare(std::shared_ptr<State> s) : s_(std::move(s)) {
    if (s_) s_->add_sender();
  }
  SenderShare(const SenderShare& o) : SenderShare(o.s_) {}
  SenderShare(SenderShare&& o) noexcept : s_(std::move(o.s_)) {}
  SenderShare& operator=(SenderShare o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~SenderShare() { reset(); }

  void reset() {
    if (!s_) return;
    s_->drop_sender();
    s_.reset();
  }
  State* operator->() const { return s_.get(); }
  explicit operator bool() const { return s_ != nullptr; }

 private:
  std::shared_ptr<State> s_;
};

template <typename T>
struct ChannelState : EndsState {
  struct Waiting {
    T value;
    std::function<void(Status)> done;
  };

  explicit ChannelState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  std::deque<T> items;
  std::deque<Waiting> waiting;
  const std::size_t capacity;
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

  explicit operator bool() const { return static_cast<bool>(s_); }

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
    s_->changed(lock);
    return {};
  }

  // Never blocks. On Sent the value has been moved from; otherwise untouched.
  TrySend try_send(T& value) {
    if (!s_) return TrySend::Closed;
    std::unique_lock lock(s_->mu);
    if (!s_->receiver_alive) return TrySend::Closed;
    if (s_->items.size() >= s_->capacity || !s_->waiting.empty()) return TrySend::Full;
    s_->items.push_back(std::move(value));
    s_->changed(lock);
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
      s_->changed(lock);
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
    if (s_) s_->add_watcher(n);
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t);
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}

  detail::SenderShare<detail::ChannelState<T>> s_;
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
    if (s_) s_->add_watcher(n);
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
    s_->changed(lock);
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
    s_->changed(lock);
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
