// The host's half of the relay on its own: engine lines through a real pipe,
// read, checked, parsed, logged and queued by the same code as the program,
// and taken off the queue in batches by a second thread as the window's main
// loop does; no web view. Each run once with the log file written and once
// with it off (NALVO_FILE_LOG=0), so the difference is what logging costs.
// Usage: relay_host_bench
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/channel.h"
#include "common/watch.h"
#include "shell/core/event_batch.h"
#include "shell/shell.h"
#include "sidecar/relay.h"

namespace {

using nalvo::shell::Json;

class FdReadPipe final : public nalvo::platform::ReadPipe {
 public:
  explicit FdReadPipe(int fd) : fd_(fd) {}
  ~FdReadPipe() override { close(fd_); }
  nalvo::Result<std::size_t> read(char* buf, std::size_t len) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf, len);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return nalvo::make_error("read failed");
    }
  }

 private:
  int fd_;
};

// The window's part: every event queued into a batch; a "main loop" thread
// takes each batch when woken, as the page's dispatch would receive it.
class BatchApp final : public nalvo::shell::App {
 public:
  BatchApp() : batch_([this] { wake(); }) {
    ui_ = std::thread([this] {
      pthread_setname_np(pthread_self(), "batch-taker");
      std::unique_lock l(mu_);
      for (;;) {
        cv_.wait(l, [&] { return woken_ || stop_; });
        if (!woken_ && stop_) return;
        woken_ = false;
        l.unlock();
        std::string items = batch_.take_items();
        bytes_ += items.size();
        ++batches_;
        batch_.recycle(std::move(items));
        l.lock();
      }
    });
  }
  ~BatchApp() override {
    {
      std::lock_guard l(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    ui_.join();
  }
  nalvo::Status emit(const std::string& event, const Json& payload) override {
    batch_.push(event, payload);
    return {};
  }
  void post_to_ui(std::function<void()> fn) override { fn(); }
  void request_exit(int) override {}
  nalvo::shell::StateStore& state() override { return store_; }
  nalvo::Result<void> register_global_shortcut(const std::string&) override { return {}; }
  std::size_t batches() const { return batches_; }

 private:
  void wake() {
    {
      std::lock_guard l(mu_);
      woken_ = true;
    }
    cv_.notify_one();
  }
  nalvo::shell::EventBatch batch_;
  nalvo::shell::StateStore store_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false, stop_ = false;
  std::atomic<std::size_t> bytes_{0}, batches_{0};
  std::thread ui_;
};

struct Figures {
  double ms = 0;
  double mb = 0;
  std::size_t batches = 0;
};

Figures run(std::size_t text_bytes, int count) {
  std::string text;
  static const char* words[] = {"the", " model", " reads", " a", " file", ",", " then", " writes", " code", "."};
  for (int k = 0; text.size() < text_bytes; ++k) text += words[k % 10];
  text.resize(text_bytes);
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  auto app = std::make_unique<BatchApp>();
  auto [tx, rx] = nalvo::make_channel<std::string>(nalvo::sidecar::kStdinChannelCapacity);
  auto [etx, erx] = nalvo::make_watch(false);
  std::size_t line_bytes = 0;
  const auto t0 = std::chrono::steady_clock::now();
  std::thread writer([&, fd = fds[1]] {
    pthread_setname_np(pthread_self(), "engine-writer");
    std::string chunk;
    for (int i = 0; i < count; ++i) {
      chunk += "{\"event\":\"token\",\"data\":{\"text\":\"" + text + "\",\"sessionId\":\"relay-bench\",\"i\":" +
               std::to_string(i) + ",\"t\":1797418535845.125}}\n";
      if (chunk.size() >= 65536 || i + 1 == count) {
        line_bytes += chunk.size();
        for (std::size_t off = 0; off < chunk.size();) {
          ssize_t n = write(fd, chunk.data() + off, chunk.size() - off);
          if (n <= 0) std::exit(1);
          off += static_cast<std::size_t>(n);
        }
        chunk.clear();
      }
    }
    close(fd);
  });
  nalvo::sidecar::read_sidecar_stdout(*app, std::make_unique<FdReadPipe>(fds[0]), std::move(tx), std::move(etx),
                                      [](const std::string&, const Json&) { return Json{{"ok", true}}; });
  writer.join();
  Figures f;
  f.batches = app->batches();
  app.reset();  // the last batch taken
  f.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  f.mb = static_cast<double>(line_bytes) / 1e6;
  return f;
}

extern "C" char** environ;

// Where this process's time goes while `fn` runs: perf samples of every
// thread, summed by thread and by function. Without perf, nothing is printed.
template <class Fn>
void with_profile(Fn&& fn) {
  const std::string file = "/tmp/nalvo-relay-host-perf-" + std::to_string(getpid()) + ".data";
  const std::string pid = std::to_string(getpid());
  std::vector<const char*> args = {"perf", "record", "-q", "-F", "999", "-g", "-p", pid.c_str(), "-o", file.c_str(), nullptr};
  posix_spawn_file_actions_t acts;
  posix_spawn_file_actions_init(&acts);
  posix_spawn_file_actions_addopen(&acts, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&acts, 2, "/dev/null", O_WRONLY, 0);
  pid_t rec = -1;
  const bool started = posix_spawnp(&rec, "perf", &acts, nullptr, const_cast<char**>(args.data()), environ) == 0;
  posix_spawn_file_actions_destroy(&acts);
  if (started) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // perf attached
  fn();
  if (!started) return;
  kill(rec, SIGINT);
  int status = 0;
  waitpid(rec, &status, 0);
  auto report = [&](const char* sort, const char* limit, bool children = false) {
    std::vector<std::string> lines;
    std::string cmd = std::string("perf report -i ") + file + (children ? " --children" : " --no-children") + " --sort " + sort +
                      " --stdio -g none --percent-limit " + limit + " 2>/dev/null";
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char buf[4096];
      while (std::fgets(buf, sizeof buf, p)) {
        std::string l(buf);
        while (!l.empty() && (l.back() == '\n' || l.back() == ' ')) l.pop_back();
        std::size_t at = l.find_first_not_of(' ');
        if (at == std::string::npos || l[at] < '0' || l[at] > '9') continue;
        // Template arguments make the library's names unreadable: cut them.
        std::string shown;
        int depth = 0;
        for (char c : l.substr(at)) {
          if (c == '<' && shown.find("operator") == std::string::npos) ++depth;
          if (depth == 0) shown += c;
          if (c == '>' && depth > 0 && --depth == 0) shown += "<>";
        }
        lines.push_back(shown);
      }
      pclose(p);
    }
    return lines;
  };
  auto threads = report("comm", "1");
  auto symbols = report("dso,sym", "2");
  // The kernel's share by the call that entered it: the first figure of each
  // line counts the time below the call too.
  std::vector<std::string> calls;
  for (auto& l : report("sym", "1", true))
    if (l.find("[.]") != std::string::npos)
      for (const char* name : {"libc_write", "libc_read", "fstatat", "pthread_cond_signal", "futex_abstimed_wait", "lll_lock_wait"})
        if (l.find(name) != std::string::npos) calls.push_back(l);
  std::remove(file.c_str());
  if (threads.empty()) return;
  std::printf("    where the time goes (perf, %% of this process's samples), by thread:");
  for (auto& t : threads) std::printf(" %s;", t.c_str());
  std::printf("\n");
  for (auto& l : symbols) std::printf("      %s\n", l.c_str());
  // write: the log file's and the engine side's pipe writes; the condition
  // variable: waking the batch taker, as the window's main loop is woken.
  if (!calls.empty()) std::printf("    system calls, with the time spent under them (%% with, %% self):\n");
  for (auto& l : calls) std::printf("      %s\n", l.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // An optional word picks the cases whose name holds it; "off" runs only the
  // log-less half (for profiling one path).
  const std::string only = argc > 1 ? argv[1] : "";
  const bool only_off = argc > 2 && std::string(argv[2]) == "off";
  const auto home = std::filesystem::temp_directory_path() / ("nalvo-relay-host-" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  std::printf("relay, host side only (pipe -> read, UTF-8 check, parse, log, queue -> batch taken; no web view)\n");
  struct Case {
    const char* name;
    std::size_t bytes;
    int count;
    double aim;  // MB/s, 0 for none
  };
  for (const Case c : {Case{"token events, 16-byte text", 16, 200000, 0}, Case{"1 KiB chunks", 1024, 50000, 50},
                       Case{"64 KiB chunks", 65536, 1500, 0}}) {
    if (!only.empty() && std::string(c.name).find(only) == std::string::npos) continue;
    setenv("NALVO_FILE_LOG", "0", 1);
    Figures off = run(c.bytes, c.count);
    if (only_off) {
      std::printf("  %s: %.1f MB/s without the log file\n", c.name, off.mb / (off.ms / 1000));
      continue;
    }
    unsetenv("NALVO_FILE_LOG");
    Figures on;
    // The case with an aim is profiled in a run of its own, so perf's cost
    // stays out of the figures.
    if (c.aim > 0) with_profile([&] { (void)run(c.bytes, c.count); });
    std::error_code ec;
    const auto log = home / ".nalvo" / "logs" / "app.log";
    std::filesystem::remove(log, ec);
    on = run(c.bytes, c.count);
    const double log_mb = static_cast<double>(std::filesystem::file_size(log, ec)) / 1e6;
    std::filesystem::remove(log, ec);
    const double rate_on = on.mb / (on.ms / 1000), rate_off = off.mb / (off.ms / 1000);
    std::printf("  %s: %.1f MB/s of lines with the log file (%.1f MB of log written), %.1f MB/s without; "
                "logging costs %.1f us per event (%.0f%% of the time)",
                c.name, rate_on, log_mb, rate_off, (on.ms - off.ms) * 1000 / c.count,
                100 * (on.ms - off.ms) / on.ms);
    if (c.aim > 0) std::printf("; aim %.0f MB/s: %s (%.2fx aim)", c.aim, rate_on >= c.aim ? "met" : "NOT met", rate_on / c.aim);
    std::printf("\n");
  }
  std::filesystem::remove_all(home);
  return 0;
}
