#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <span>
#include <thread>

#include "common/errno_text.h"
#include "platform/lookup.h"
#include "platform/reaper_posix.h"

extern char** environ;

namespace nalvo::platform {

std::span<const unsigned char> reaper_image();  // reaper_image_posix.cpp

namespace {

using reaper::exec_child;
using reaper::kFailed;
using reaper::kStarted;
using reaper::Report;
using reaper::run_reaper;
using reaper::send_report;

// A write to a child that has gone (an engine that crashed, a curl that
// exited) must fail with EPIPE, not end this program. SIGPIPE is held for the
// writing thread only, and the one the write raised is taken back, so neither
// the program's signal dispositions nor its children's change.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeHold() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;
  void consume() {
    if (was_pending_) return;  // not ours to take
    timespec zero{0, 0};
    while (::sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

std::string sys_error(int err) { return errno_text(err) + " (errno " + std::to_string(err) + ")"; }

class FdReadPipe final : public ReadPipe {
 public:
  explicit FdReadPipe(int fd) : fd_(fd) {}
  ~FdReadPipe() override { ::close(fd_); }
  int fd() const { return fd_; }
  Result<std::size_t> read(char* buf, std::size_t len) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf, len);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return make_error(sys_error(errno));
    }
  }

 private:
  int fd_;
};

class FdWritePipe final : public WritePipe {
 public:
  explicit FdWritePipe(int fd) : fd_(fd) {}
  ~FdWritePipe() override { ::close(fd_); }
  Status write_all(std::string_view bytes) override {
    SigpipeHold hold;
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EPIPE) hold.consume();
        return make_error(sys_error(errno));
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }
  Status flush() override { return {}; }  // unbuffered

 private:
  int fd_;
};

// `pid` is the program's own process; `waited` the child of ours that ends with
// it (the reaper when contained, else the program itself).
class PosixProcess final : public Process {
 public:
  PosixProcess(pid_t pid, pid_t waited, bool group) : pid_(pid), waited_pid_(waited), group_(group) {}
  ~PosixProcess() override {
    if (waited_) return;
    // Reap it whenever it ends, so that ended children leave no zombies.
    pid_t pid = waited_pid_;
    try {
      std::thread([pid] { while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {} }).detach();
    } catch (...) {
    }
  }
  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }
  Status kill() override {
    if (waited_) return make_error("process already ended");
    if (group_ && ::kill(-pid_, SIGKILL) == 0) return {};
    if (::kill(pid_, SIGKILL) == 0) return {};
    return make_error(sys_error(errno));
  }
  // The exit code when the process has ended, without waiting.
  std::optional<int> try_wait() {
    if (waited_) return code_;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) != pid_) return std::nullopt;
    waited_ = true;
    code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return code_;
  }
  Result<int> wait() override {
    if (waited_) return code_;
    int st = 0;
    for (;;) {
      if (::waitpid(waited_pid_, &st, 0) >= 0) break;
      if (errno != EINTR) return make_error(sys_error(errno));
    }
    waited_ = true;
    code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return code_;
  }

 private:
  pid_t pid_, waited_pid_;
  bool group_;
  bool waited_ = false;
  int code_ = 0;
};

struct Pipe {
  int r = -1, w = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r = fds[0], w = fds[1];
    return true;
  }
  void close_both() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
    r = w = -1;
  }
};

// Resolves the program to an executable path, or fails as exec would.
Result<std::string> resolve(const std::string& program) {
  if (program.empty()) return make_error(sys_error(ENOENT));
  auto found = find_program(program);
  if (!found) return make_error(sys_error(ENOENT));
  return *found;
}

// Children are started without copying this program where that can be done:
// a fork of a program this size copies its page tables, and every page either
// side writes afterwards is copied once more. A forked copy that stays (the
// reaper) keeps its own copy of every page the program changes later.
constexpr int kUseFork = -1;

// The reaper program in a sealed memory file, written once; -1 when that
// cannot be done (the fork stands in then).
int reaper_image_fd() {
  static const int fd = [] {
    std::span<const unsigned char> image = reaper_image();
    int f = ::memfd_create("nalvo-reaper", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (f < 0) return -1;
    for (std::size_t done = 0; done < image.size();) {
      ssize_t n = ::write(f, image.data() + done, image.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(f);
        return -1;
      }
      done += static_cast<std::size_t>(n);
    }
    (void)::fcntl(f, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
    return f;
  }();
  return fd;
}

// Starts the reaper program, which starts the child and reports on `report`.
// 0 with *pid set, or kUseFork when the reaper program cannot be run here.
int start_reaper(const std::string& path, char* const* argv, int in, int out, int err, int report, pid_t parent,
                 pid_t* pid) {
  int image = reaper_image_fd();
  if (image < 0) return kUseFork;
  const std::string image_path = "/proc/self/fd/" + std::to_string(image);
  std::string numbers[] = {std::to_string(parent), std::to_string(in), std::to_string(out), std::to_string(err),
                           std::to_string(report)};
  std::string name = "nalvo-reaper", program = path;
  std::vector<char*> args{name.data()};
  for (auto& n : numbers) args.push_back(n.data());
  args.push_back(program.data());
  for (char* const* a = argv; *a; ++a) args.push_back(*a);
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return kUseFork;
  // A descriptor given to itself is inherited open (its close-on-exec flag is
  // cleared). The reaper closes every other one it inherited first thing.
  for (int fd : {in, out, err, report})
    if (fd >= 0) ::posix_spawn_file_actions_adddup2(&actions, fd, fd);
  int rc = ::posix_spawn(pid, image_path.c_str(), &actions, nullptr, args.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? 0 : kUseFork;
}

// Starts the child itself with its three streams; 0 with *pid set, or the
// errno of the failed start (the exec's own, for a program that cannot run).
int start_plain(const std::string& path, char* const* argv, int in, int out, int err, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  if (::posix_spawn_file_actions_init(&actions) != 0) return kUseFork;
  if (in >= 0) ::posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) ::posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0) ::posix_spawn_file_actions_adddup2(&actions, err, 2);
  // Nothing else of the program's: descriptors opened without close-on-exec
  // (a library's, or one made while another thread started a child) too.
  if (::posix_spawn_file_actions_addclosefrom_np(&actions, 3) != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return kUseFork;
  }
  int rc = ::posix_spawn(pid, path.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Reads the reports of a start until the pipe closes: the program's pid, or
// the errno of a failed start.
struct StartOutcome {
  pid_t pid = -1;
  int error = 0;
};
StartOutcome read_reports(int fd) {
  StartOutcome o;
  for (;;) {
    Report r;
    ssize_t n;
    do n = ::read(fd, &r, sizeof r);
    while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof r)) return o;
    if (r.kind == kStarted) o.pid = r.value;
    if (r.kind == kFailed && o.error == 0) o.error = r.value;
  }
}

}  // namespace

Result<std::unique_ptr<Process>> spawn(const SpawnOptions& o) {
  auto path = resolve(o.program);
  if (!path.ok()) return make_error(path.error());
  std::vector<std::string> argv_s{o.program};
  argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  Pipe in, out, err, report;
  if (!report.open()) return make_error(sys_error(errno));
  if (o.pipe_stdio && (!in.open() || !out.open() || !err.open())) {
    int e = errno;
    in.close_both(), out.close_both(), err.close_both(), report.close_both();
    return make_error(sys_error(e));
  }
  pid_t parent = ::getpid();
  pid_t pid = -1;
  int e = o.contain ? start_reaper(path.value(), argv.data(), in.r, out.w, err.w, report.w, parent, &pid)
                    : start_plain(path.value(), argv.data(), in.r, out.w, err.w, &pid);
  if (e == kUseFork) {
    pid = ::fork();
    if (pid == 0) {
      if (o.contain) run_reaper(path.value().c_str(), argv.data(), in.r, out.w, err.w, report.w, parent);
      exec_child(path.value().c_str(), argv.data(), in.r, out.w, err.w, report.w);
    }
    e = pid < 0 ? errno : 0;
  }
  if (e != 0) {
    in.close_both(), out.close_both(), err.close_both(), report.close_both();
    return make_error(sys_error(e));
  }

  ::close(report.w);
  if (o.pipe_stdio) ::close(in.r), ::close(out.w), ::close(err.w);
  StartOutcome started = read_reports(report.r);
  ::close(report.r);
  if (!o.contain) started.pid = pid;
  if (started.error == 0 && started.pid <= 0) started.error = ECHILD;  // the reaper died before it could tell
  if (started.error != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
    if (o.pipe_stdio) ::close(in.w), ::close(out.r), ::close(err.r);
    return make_error(sys_error(started.error));
  }
  auto p = std::make_unique<PosixProcess>(started.pid, pid, o.contain);
  if (o.pipe_stdio) {
    p->stdin_pipe = std::make_unique<FdWritePipe>(in.w);
    p->stdout_pipe = std::make_unique<FdReadPipe>(out.r);
    p->stderr_pipe = std::make_unique<FdReadPipe>(err.r);
  }
  return std::unique_ptr<Process>(std::move(p));
}

Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  auto path = resolve(program);
  if (!path.ok()) return make_error(path.error());
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  Pipe report;
  if (!report.open()) return make_error(sys_error(errno));
  pid_t mid = ::fork();
  if (mid < 0) {
    int e = errno;
    report.close_both();
    return make_error(sys_error(e));
  }
  if (mid == 0) {
    // The middle process ends at once, so the program is nobody's child here.
    ::setsid();
    pid_t pid = ::fork();
    if (pid < 0) {
      send_report(report.w, kFailed, errno);
      ::_exit(127);
    }
    if (pid == 0) exec_child(path.value().c_str(), argv.data(), -1, -1, -1, report.w);
    ::_exit(0);
  }
  ::close(report.w);
  while (::waitpid(mid, nullptr, 0) < 0 && errno == EINTR) {}
  int e = read_reports(report.r).error;
  ::close(report.r);
  if (e != 0) return make_error(sys_error(e));
  return {};
}

Result<BoundedRun> run_bounded(const std::string& program, const std::vector<std::string>& args,
                               std::chrono::milliseconds time_limit, std::size_t max_output) {
  auto started = spawn({program, args, /*pipe_stdio=*/true, /*contain=*/false});
  if (!started.ok()) return make_error(started.error());
  auto& proc = static_cast<PosixProcess&>(*started.value());
  proc.stdin_pipe.reset();
  BoundedRun run;
  struct Stream {
    int fd;
    std::string* text;
    bool* cut;
    bool open = true;
  };
  Stream streams[] = {{static_cast<FdReadPipe&>(*proc.stdout_pipe).fd(), &run.out, &run.out_cut},
                      {static_cast<FdReadPipe&>(*proc.stderr_pipe).fd(), &run.err, &run.err_cut}};
  // Reads only what is there now (after waiting up to wait_ms for it); false
  // when there was nothing.
  auto take = [&](int wait_ms) {
    pollfd fds[2];
    nfds_t n = 0;
    Stream* of[2];
    for (Stream& s : streams)
      if (s.open) of[n] = &s, fds[n++] = {s.fd, POLLIN, 0};
    if (n == 0) {
      if (wait_ms > 0) ::poll(nullptr, 0, wait_ms);
      return false;
    }
    if (::poll(fds, n, wait_ms) <= 0) return false;
    bool got_any = false;
    for (nfds_t i = 0; i < n; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got <= 0) {
        if (got == 0 || errno != EINTR) of[i]->open = false;
        continue;
      }
      std::string& text = *of[i]->text;
      const std::size_t room = max_output - std::min(max_output, text.size());
      text.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(got)));
      if (static_cast<std::size_t>(got) > room) *of[i]->cut = true;
      got_any = true;
    }
    return got_any;
  };
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  std::optional<int> code;
  for (;;) {
    take(10);
    if ((code = proc.try_wait())) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  if (!code) {
    ::kill(static_cast<pid_t>(proc.pid()), SIGKILL);
    (void)proc.wait();
  }
  for (int i = 0; i < 64; ++i)
    if (!take(0)) break;
  run.exit_code = code;
  return run;
}

Status kill_process(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return make_error(sys_error(ESRCH));
  if (::kill(-static_cast<pid_t>(pid), SIGKILL) == 0) return {};
  if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) return {};
  return make_error(sys_error(errno));
}

Result<std::string> current_executable_path() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return make_error(sys_error(errno));
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::optional<std::string> current_directory() {
  std::string buf(4096, '\0');
  if (!::getcwd(buf.data(), buf.size())) return std::nullopt;
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

}  // namespace nalvo::platform
