// Notifier: a wake-up counter that one blocking thread waits on while it
// watches several channels at once (a request channel and an exit signal, say).
// Sources bump it on every change; the waiter reads the generation, checks its
// sources, and waits only if the generation has not moved since.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace nalvo {

class Notifier {
 public:
  std::uint64_t generation() const {
    std::lock_guard lock(mu_);
    return gen_;
  }
  void notify() {
    {
      std::lock_guard lock(mu_);
      ++gen_;
    }
    cv_.notify_all();
  }
  // Blocks until the generation differs from seen.
  void wait_past(std::uint64_t seen) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return gen_ != seen; });
  }
  // As wait_past, giving up after timeout; returns whether it moved.
  template <typename Rep, typename Period>
  bool wait_past_for(std::uint64_t seen, std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return gen_ != seen; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t gen_ = 0;
};

}  // namespace nalvo
