// A bounded pool of blocking worker threads, for jobs that hold their thread
// for a while (desktop actions). At most `max_threads` run at once; more jobs
// wait in order for a free worker. Workers are started on demand and end after
// `keep_alive` without work, so an idle pool holds no threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "common/result.h"

namespace nalvo {

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive = std::chrono::seconds(10));
  // Queued jobs still run; the workers end once the queue is empty.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues fn; any thread. Fails only when no worker runs and none can be
  // started (fn is dropped unrun then). An exception thrown by fn is swallowed.
  Status submit(std::function<void()> fn);

  // Workers alive now (running or idle).
  std::size_t threads() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace nalvo
