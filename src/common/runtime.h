// The async runtime: a small pool of threads running short tasks and timers,
// plus blocking threads for work that holds its thread (pipe readers and
// writers, desktop actions, the engine supervisor).
//
// Tasks on the pool must never block: a task that has to wait parks a callback
// (Sender::async_send, OneshotReceiver::on_ready, run_after) and returns.
// Boost.Asio stays inside runtime.cpp; code that needs the io_context itself
// includes common/runtime_asio.h.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/result.h"

namespace boost::asio {
class io_context;
}

namespace nalvo {

class Runtime {
 public:
  // Starts `threads` pool threads at once.
  explicit Runtime(int threads);
  // Stops the pool and joins its threads; pending tasks are dropped.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The program's runtime: made on first use, never destroyed (its threads end
  // with the process).
  static Runtime& global();

  // Runs fn on a pool thread, soon. Any thread.
  void post(std::function<void()> fn);

  // Runs fn on a new thread of its own, detached. Fails only when the system
  // refuses a thread; fn has not run then.
  Status spawn_blocking(std::function<void()> fn);

  // A pending timer; cancel() stops fn from running if it has not started.
  class Timer {
   public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
  };
  // Runs fn on a pool thread after delay, unless cancelled first.
  std::shared_ptr<Timer> run_after(std::chrono::milliseconds delay, std::function<void()> fn);

  boost::asio::io_context& io();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nalvo
