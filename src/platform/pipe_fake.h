// In-memory pipes standing in for a child's streams in tests.
#pragma once

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/process.h"

namespace nalvo::platform {

// Bytes fed by the test; read() blocks until some come or the feed ends.
class FakeReadPipe final : public ReadPipe {
 public:
  struct Feed {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> chunks;
    bool ended = false;
    std::string fail_with;  // a read error once the chunks are used up
    void push(std::string s) {
      { std::lock_guard l(mu); chunks.push_back(std::move(s)); }
      cv.notify_all();
    }
    void end() {
      { std::lock_guard l(mu); ended = true; }
      cv.notify_all();
    }
  };
  explicit FakeReadPipe(std::shared_ptr<Feed> f) : f_(std::move(f)) {}
  Result<std::size_t> read(char* buf, std::size_t len) override {
    std::unique_lock l(f_->mu);
    f_->cv.wait(l, [&] { return !f_->chunks.empty() || f_->ended; });
    if (f_->chunks.empty()) {
      if (!f_->fail_with.empty()) return make_error(f_->fail_with);
      return std::size_t{0};
    }
    auto& c = f_->chunks.front();
    std::size_t n = std::min(len, c.size());
    std::memcpy(buf, c.data(), n);
    c.erase(0, n);
    if (c.empty()) f_->chunks.pop_front();
    return n;
  }

 private:
  std::shared_ptr<Feed> f_;
};

// Collects what is written; closed when destroyed.
class FakeWritePipe final : public WritePipe {
 public:
  struct Sink {
    std::mutex mu;
    std::condition_variable cv;
    std::string data;
    bool closed = false;
    bool refuse = false;  // every write fails
    std::string snapshot() {
      std::lock_guard l(mu);
      return data;
    }
  };
  explicit FakeWritePipe(std::shared_ptr<Sink> s) : s_(std::move(s)) {}
  ~FakeWritePipe() override {
    { std::lock_guard l(s_->mu); s_->closed = true; }
    s_->cv.notify_all();
  }
  Status write_all(std::string_view b) override {
    std::lock_guard l(s_->mu);
    if (s_->refuse) return make_error("Broken pipe");
    s_->data.append(b);
    s_->cv.notify_all();
    return {};
  }
  Status flush() override { return {}; }

 private:
  std::shared_ptr<Sink> s_;
};

}  // namespace nalvo::platform
