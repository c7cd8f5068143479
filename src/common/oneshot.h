// One-shot channel: at most one value from a sender to a receiver. Sending
// consumes the sender; a sender dropped unsent closes the channel; a send to a
// receiver that is gone fails and the value is discarded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "common/result.h"

namespace nalvo {

namespace detail {
template <typename T>
struct OneshotState {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;
  bool sender_done = false;  // sent or dropped
  bool receiver_alive = true;
  std::function<void(std::optional<T>)> on_ready;
};
}  // namespace detail

template <typename T>
class OneshotReceiver;

template <typename T>
class OneshotSender {
 public:
  OneshotSender() = default;
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotSender() { drop(); }

  // Delivers value; fails when the receiver is gone (or already sent).
  Status send(T value) {
    auto s = std::move(s_);
    if (!s) return make_error("oneshot already used");
    std::unique_lock lock(s->mu);
    s->sender_done = true;
    if (!s->receiver_alive) return make_error("receiver gone");
    auto cb = std::move(s->on_ready);
    s->on_ready = nullptr;
    if (cb) {
      lock.unlock();
      cb(std::move(value));
      return {};
    }
    s->value = std::move(value);
    lock.unlock();
    s->cv.notify_all();
    return {};
  }

 private:
  template <typename U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  void drop() {
    auto s = std::move(s_);
    if (!s) return;
    std::unique_lock lock(s->mu);
    s->sender_done = true;
    auto cb = std::move(s->on_ready);
    s->on_ready = nullptr;
    lock.unlock();
    s->cv.notify_all();
    if (cb) cb(std::nullopt);
  }
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <typename T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      drop();
      s_ = std::move(o.s_);
    }
    return *this;
  }
  ~OneshotReceiver() { drop(); }

  // Blocks until the value arrives (returned) or the sender is dropped unsent
  // (nullopt); gives up with nullopt after timeout when one is given.
  std::optional<T> wait(std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
    std::unique_lock lock(s_->mu);
    auto ready = [&] { return s_->value.has_value() || s_->sender_done; };
    if (timeout) {
      if (!s_->cv.wait_for(lock, *timeout, ready)) return std::nullopt;
    } else {
      s_->cv.wait(lock, ready);
    }
    return std::exchange(s_->value, std::nullopt);
  }

  // Calls fn once with the value, or nullopt when the sender is dropped unsent;
  // at once when that already happened, else on the sender's thread. Dropping
  // the receiver first means fn is never called.
  void on_ready(std::function<void(std::optional<T>)> fn) {
    std::unique_lock lock(s_->mu);
    if (s_->value || s_->sender_done) {
      auto v = std::exchange(s_->value, std::nullopt);
      lock.unlock();
      fn(std::move(v));
      return;
    }
    s_->on_ready = std::move(fn);
  }

 private:
  template <typename U>
  friend std::pair<OneshotSender<U>, OneshotReceiver<U>> make_oneshot();
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : s_(std::move(s)) {}
  void drop() {
    auto s = std::move(s_);
    if (!s) return;
    std::function<void(std::optional<T>)> cb;
    {
      std::lock_guard lock(s->mu);
      s->receiver_alive = false;
      cb = std::move(s->on_ready);
      s->on_ready = nullptr;
    }
    // cb is destroyed outside the lock: it may own this channel's other end.
  }
  std::shared_ptr<detail::OneshotState<T>> s_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto s = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(s), OneshotReceiver<T>(s)};
}

}  // namespace nalvo
