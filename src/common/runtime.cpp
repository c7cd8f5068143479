#include "common/runtime.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace nalvo {

namespace asio = boost::asio;

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
  std::vector<std::thread> threads;

  // Every thread is counted as it ends, so shutdown can wait for them with a
  // bound instead of joining a thread that may never end (a reader of a pipe
  // nobody closes, a task stuck in a child process).
  mutable std::mutex mu;
  std::condition_variable ended;
  int pool_running = 0;
  int blocking = 0;
  bool closed = false;

  void close() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    guard.reset();
    io.stop();
  }
  void pool_thread_ended() {
    std::lock_guard lock(mu);
    --pool_running;
    ended.notify_all();
  }
};

Runtime::Runtime(int threads) : impl_(std::make_shared<Impl>()) {
  if (threads < 1) threads = 1;
  for (int i = 0; i < threads; ++i) {
    {
      std::lock_guard lock(impl_->mu);
      ++impl_->pool_running;
    }
    impl_->threads.emplace_back([impl = impl_] {
      impl->io.run();
      impl->pool_thread_ended();
    });
  }
}

Runtime::~Runtime() {
  impl_->close();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  // A blocking thread still running holds the shared state, not this object.
}

Runtime& Runtime::global() {
  static Runtime* rt = new Runtime(static_cast<int>(std::max(2u, std::min(4u, std::thread::hardware_concurrency()))));
  return *rt;
}

void Runtime::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

Status Runtime::spawn_blocking(std::function<void()> fn) {
  std::shared_ptr<Impl> impl = impl_;
  {
    std::lock_guard lock(impl->mu);
    if (impl->closed) return make_error("failed to start a thread: the runtime has shut down");
    ++impl->blocking;
  }
  try {
    std::thread([impl, fn = std::move(fn)]() mutable {
      fn();
      fn = nullptr;  // what it captured goes before the thread counts as ended
      std::lock_guard lock(impl->mu);
      --impl->blocking;
      impl->ended.notify_all();
    }).detach();
    return {};
  } catch (const std::exception& e) {
    std::lock_guard lock(impl->mu);
    --impl->blocking;
    return make_error(std::string("failed to start a thread: ") + e.what());
  }
}

bool Runtime::shutdown(std::chrono::milliseconds grace) {
  impl_->close();
  bool all_ended, pool_ended;
  {
    std::unique_lock lock(impl_->mu);
    all_ended = impl_->ended.wait_for(lock, grace, [&] { return impl_->pool_running == 0 && impl_->blocking == 0; });
    pool_ended = impl_->pool_running == 0;
  }
  for (auto& t : impl_->threads) {
    if (!t.joinable()) continue;
    if (pool_ended)
      t.join();  // each has left run(): the join is immediate
    else
      t.detach();
  }
  return all_ended;
}

int Runtime::blocking_threads() const {
  std::lock_guard lock(impl_->mu);
  return impl_->blocking;
}

namespace {
class AsioTimer final : public Runtime::Timer {
 public:
  explicit AsioTimer(asio::io_context& io) : timer(io) {}
  void cancel() override {
    cancelled = true;
    // The timer object is touched only through post, so cancel may be called
    // from any thread.
    asio::post(timer.get_executor(), [self = self_ref] {
      if (auto s = self.lock()) s->timer.cancel();
    });
  }
  asio::steady_timer timer;
  std::atomic<bool> cancelled{false};
  std::weak_ptr<AsioTimer> self_ref;
};
}  // namespace

std::shared_ptr<Runtime::Timer> Runtime::run_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  auto t = std::make_shared<AsioTimer>(impl_->io);
  t->self_ref = t;
  t->timer.expires_after(delay);
  t->timer.async_wait([t, fn = std::move(fn)](const boost::system::error_code& ec) {
    if (ec || t->cancelled) return;
    fn();
  });
  return t;
}

asio::io_context& Runtime::io() { return impl_->io; }

}  // namespace nalvo
