#include "common/runtime.h"

#include <atomic>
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
};

Runtime::Runtime(int threads) : impl_(std::make_unique<Impl>()) {
  if (threads < 1) threads = 1;
  for (int i = 0; i < threads; ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
}

Runtime::~Runtime() {
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
}

Runtime& Runtime::global() {
  static Runtime* rt = new Runtime(static_cast<int>(std::max(2u, std::min(4u, std::thread::hardware_concurrency()))));
  return *rt;
}

void Runtime::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

Status Runtime::spawn_blocking(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
    return {};
  } catch (const std::exception& e) {
    return make_error(std::string("failed to start a thread: ") + e.what());
  }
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
