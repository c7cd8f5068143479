/*
 * Parks the loop on a condition variable until another thread wakes it; registering a shortcut
 * succeeds without effect, and no presses are reported.
 */
#include <condition_variable>
#include <mutex>

#include "platform/loop_waiter.h"

namespace nalvo::platform {
namespace {

class CvWaiter final : public LoopWaiter {
 public:
  Result<void> register_shortcut(const std::string&) override { return {}; }
  std::vector<std::string> wait() override {
    std::unique_lock lock(mu_);
    // The flag keeps a wake that came before the wait; several such wakes end one wait.
    cv_.wait(lock, [&] { return woken_; });
    woken_ = false;
    return {};
  }
  void wake() override {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

}  // namespace

std::unique_ptr<LoopWaiter> make_loop_waiter() { return std::make_unique<CvWaiter>(); }

}  // namespace nalvo::platform
