#include "platform/curl.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/web_address.h"
#include "platform/process.h"

namespace nalvo::platform {
namespace {

// Beyond the request's limit (curl's own --max-time), before we end it ourselves.
constexpr int kGraceSeconds = 10;
constexpr std::size_t kMaxErrBytes = 1 << 16;

// Reads the pipe to its end, keeping its first `max` bytes. With `over`, a
// stream longer than that is no answer at all: `over` is set, curl is ended
// and nothing more is kept.
void drain(ReadPipe& pipe, std::string& into, std::size_t max, bool* over, Process& proc) {
  char buf[8192];
  bool cut = false;
  for (;;) {
    auto n = pipe.read(buf, sizeof buf);
    if (!n.ok() || n.value() == 0) return;
    if (cut) continue;  // read on to the end, keeping nothing
    if (into.size() + n.value() > max) {
      cut = true;
      if (over) {
        *over = true;
        (void)proc.kill();
        continue;
      }
      into.append(buf, max - into.size());
      continue;
    }
    into.append(buf, n.value());
  }
}

}  // namespace

std::vector<std::string> curl_arguments(const CurlRequest& request) {
  std::vector<std::string> all{"-q", "--globoff"};
  // "localhost" alone in no_proxy would leave 127.0.0.1 and [::1] to the proxy.
  if (is_to_this_machine(request.address)) all.insert(all.end(), {"--noproxy", "*"});
  all.insert(all.end(), request.options.begin(), request.options.end());
  all.insert(all.end(), {"--url", request.address});
  return all;
}

Result<CurlRun> run_curl(const CurlRequest& request) {
  auto spawned = spawn({request.program, curl_arguments(request), true, true});
  if (!spawned.ok()) return make_error(spawned.error());
  auto proc = std::move(spawned).value();

  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  auto finish = [&] {
    {
      std::lock_guard lock(m);
      done = true;
    }
    cv.notify_all();
  };
  CurlRun run;
  std::thread watchdog, errors, output;
  try {
    // Ends curl when it outlives the limit; its pipes then close and the reads end.
    watchdog = std::thread([&] {
      std::unique_lock lock(m);
      if (!cv.wait_for(lock, std::chrono::seconds(request.limit_seconds + kGraceSeconds), [&] { return done; }))
        (void)proc->kill();
    });
    errors = std::thread([&] { drain(*proc->stderr_pipe, run.err, kMaxErrBytes, nullptr, *proc); });
    output = std::thread([&] { drain(*proc->stdout_pipe, run.out, request.max_out, &run.out_too_large, *proc); });
  } catch (const std::system_error& e) {
    // No reader for one of the pipes: end curl rather than leave it blocked on it.
    (void)proc->kill();
    proc->stdin_pipe.reset();
    if (errors.joinable()) errors.join();
    (void)proc->wait();
    finish();
    if (watchdog.joinable()) watchdog.join();
    return make_error(std::string("cannot watch curl: ") + e.what());
  }
  Status wrote;
  if (!request.input.empty()) wrote = proc->stdin_pipe->write_all(request.input);
  proc->stdin_pipe.reset();
  output.join();
  errors.join();
  auto code = proc->wait();
  finish();
  watchdog.join();
  if (!code.ok()) return make_error(code.error());
  // curl stopped for too long an answer has stopped reading its input too.
  if (!wrote.ok() && !run.out_too_large) return make_error(wrote.error());
  run.exit_code = static_cast<std::uint32_t>(code.value());
  return run;
}

}  // namespace nalvo::platform
