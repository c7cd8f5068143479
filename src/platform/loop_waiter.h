// How a headless event loop waits for work, and the system-wide
// shortcuts that can wake it. On Windows a shortcut is registered with the
// system for the loop thread and its presses arrive there as thread
// messages, so the loop waits in the system's message wait; elsewhere
// shortcuts are only recorded, and tests press them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace nalvo::platform {

class LoopWaiter {
 public:
  virtual ~LoopWaiter() = default;
  // Registers the accelerator ("CommandOrControl+Shift+2") for the calling
  // thread, which must be the loop's; fails with the system's reason.
  virtual Result<void> register_shortcut(const std::string& accelerator) = 0;
  // Loop thread: blocks until wake() has been called since the last wait or
  // a registered shortcut is pressed; returns the shortcuts pressed, in order.
  virtual std::vector<std::string> wait() = 0;
  // Any thread.
  virtual void wake() = 0;
};

std::unique_ptr<LoopWaiter> make_loop_waiter();

}  // namespace nalvo::platform
