/*
 * Runs submitted jobs on detached threads that share one mutex-guarded state. submit queues a job,
 * then wakes an idle worker or starts another below the limit. Workers loop in State::work until
 * the queue stays empty for keep_alive or the pool closes. Each holds its own shared_ptr to the
 * state, so the destructor returns without waiting and jobs may outlive the pool.
 */
#include "common/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace nalvo {

struct BlockingPool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0, idle = 0, max_threads;
  std::chrono::milliseconds keep_alive;
  bool closing = false;

  State(std::size_t max, std::chrono::milliseconds keep) : max_threads(max < 1 ? 1 : max), keep_alive(keep) {}

  static void work(const std::shared_ptr<State>& s) {
    std::unique_lock lock(s->mu);
    for (;;) {
      while (s->queue.empty() && !s->closing) {
        ++s->idle;
        bool woken = s->cv.wait_for(lock, s->keep_alive, [&] { return !s->queue.empty() || s->closing; });
        --s->idle;
        if (!woken) break;
      }
      if (s->queue.empty()) {
        --s->threads;
        return;
      }
      auto fn = std::move(s->queue.front());
      s->queue.pop_front();
      lock.unlock();
      // An exception leaving a detached thread would end the whole process.
      try {
        fn();
      } catch (...) {
      }
      fn = nullptr;  // the job's captures go before the worker looks for more
      lock.lock();
    }
  }
};

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : s_(std::make_shared<State>(max_threads, keep_alive)) {}

BlockingPool::~BlockingPool() {
  std::lock_guard lock(s_->mu);
  s_->closing = true;
  s_->cv.notify_all();
}

Status BlockingPool::submit(std::function<void()> fn) {
  std::lock_guard lock(s_->mu);
  s_->queue.push_back(std::move(fn));
  // A notified worker counts as idle until it retakes the lock, so compare with the whole queue: 1
  // idle and 2 queued jobs starts another thread.
  if (s_->idle >= s_->queue.size()) {
    s_->cv.notify_one();
    return {};
  }
  if (s_->threads >= s_->max_threads) return {};  // waits for a worker to finish
  try {
    std::thread([s = s_] { State::work(s); }).detach();
    // The new worker blocks on mu until submit returns, so it cannot lower the count before this.
    ++s_->threads;
  } catch (const std::exception& e) {
    if (s_->threads == 0) {
      s_->queue.pop_back();
      return make_error(std::string("failed to start a worker thread: ") + e.what());
    }
  }
  return {};
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(s_->mu);
  return s_->threads;
}

}  // namespace nalvo
