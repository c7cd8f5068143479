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
  // Stops the pool and joins its threads; pending tasks are dropped. Blocking
  // threads still running are left to finish on their own.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The program's runtime: made on first use, never destroyed; the program
  // calls shutdown() on it before main returns.
  static Runtime& global();

  // Stops the pool and joins its threads (pending tasks are dropped), then waits
  // up to `grace` for the blocking threads to end. True when every thread this
  // runtime started has ended. Later posts and timers are dropped; later
  // spawn_blocking calls fail. Not from a thread of this runtime.
  bool shutdown(std::chrono::milliseconds grace);

  // Blocking threads started by spawn_blocking that have not ended yet.
  int blocking_threads() const;

  // Runs fn on a pool thread, soon. Any thread.
  void post(std::function<void()> fn);

  // Runs fn on a new thread of its own, detached but counted. Fails when the
  // system refuses a thread or the runtime has shut down; fn has not run then.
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
  std::shared_ptr<Impl> impl_;
};

}  // namespace nalvo
