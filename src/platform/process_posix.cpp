#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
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
#include <thread>

#include "platform/lookup.h"

extern char** environ;

namespace nalvo::platform {
namespace {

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

std::string sys_error(int err) { return std::string(std::strerror(err)) + " (errno " + std::to_string(err) + ")"; }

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

// What a forked child reports on the report pipe before it execs or ends.
struct Report {
  int kind;  // kStarted: value is the program's pid; kFailed: value is errno
  int value;
};
constexpr int kStarted = 1, kFailed = 2;

void send_report(int fd, int kind, int value) {
  Report r{kind, value};
  (void)!::write(fd, &r, sizeof r);
}

// Child side after fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const char* path, char* const* argv, int in, int out, int err, int errpipe) {
  if (in >= 0 && ::dup2(in, 0) < 0) goto fail;
  if (out >= 0 && ::dup2(out, 1) < 0) goto fail;
  if (err >= 0 && ::dup2(err, 2) < 0) goto fail;
  ::execve(path, argv, environ);
fail:
  send_report(errpipe, kFailed, errno);
  ::_exit(127);
}

// The reaper runs in a forked copy of this (multithreaded) program and never
// execs: everything below is plain system calls on its own private copies of
// these tables, no allocation and no locks.
constexpr int kMaxProcs = 16384;
pid_t g_pids[kMaxProcs], g_ppids[kMaxProcs], g_mine[kMaxProcs + 1];
bool g_marked[kMaxProcs];

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// The parent pid in /proc/<pid>/stat ("pid (comm) S ppid ..."), or -1.
pid_t read_ppid(const char* pid_text) {
  char path[64] = "/proc/";
  std::size_t n = 6;
  for (const char* c = pid_text; *c && n < 40; ++c) path[n++] = *c;
  for (const char* c = "/stat"; *c; ++c) path[n++] = *c;
  path[n] = 0;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[512];
  ssize_t got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return -1;
  buf[got] = 0;
  char* close_paren = nullptr;
  for (char* c = buf; *c; ++c)
    if (*c == ')') close_paren = c;  // the name itself may hold ")"
  if (!close_paren || close_paren + 4 >= buf + got) return -1;
  pid_t ppid = 0;
  for (char* c = close_paren + 4; *c >= '0' && *c <= '9'; ++c) ppid = ppid * 10 + (*c - '0');
  return ppid;
}

// Fills the tables with every process; their number.
int list_processes() {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int count = 0;
  alignas(8) char buf[8192];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      pid_t pid = 0;
      const char* c = d->d_name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c || pid <= 0 || count >= kMaxProcs) continue;
      pid_t ppid = read_ppid(d->d_name);
      if (ppid < 0) continue;
      g_pids[count] = pid;
      g_ppids[count] = ppid;
      ++count;
    }
  }
  ::close(dir);
  return count;
}

// SIGKILLs every descendant of this process until none is left. Orphans of
// killed processes come to us (we are their subreaper) and are reaped here.
void kill_descendants() {
  pid_t self = ::getpid();
  for (int round = 0; round < 400; ++round) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
    int n = list_processes(), mine = 0;
    for (int i = 0; i < n; ++i) g_marked[i] = false;
    g_mine[mine++] = self;
    for (bool grew = true; grew;) {  // children of ours, then theirs, ...
      grew = false;
      for (int i = 0; i < n; ++i) {
        if (g_marked[i]) continue;
        for (int j = 0; j < mine; ++j)
          if (g_mine[j] == g_ppids[i]) {
            g_marked[i] = grew = true;
            g_mine[mine++] = g_pids[i];
            break;
          }
      }
    }
    for (int j = 1; j < mine; ++j) ::kill(g_mine[j], SIGKILL);
    if (mine == 1) return;
    timespec pause{0, 5 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

// The contained child runs under this reaper, a forked copy of ours: it takes
// the parent-death signal, is the subreaper of everything the program starts,
// and when the program or this program of ours ends it kills the program's
// process group and every descendant left, then ends with the program's status.
[[noreturn]] void run_reaper(const char* path, char* const* argv, int in, int out, int err, int reportfd,
                             pid_t parent) {
  sigset_t all, old;
  ::sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &old);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &dfl, nullptr);  // children must stay waitable
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(127);  // the program that asked is gone already
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t self = ::getpid();
  pid_t child = ::fork();
  if (child < 0) {
    send_report(reportfd, kFailed, errno);
    ::_exit(127);
  }
  if (child == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != self) ::_exit(127);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    exec_child(path, argv, in, out, err, reportfd);
  }
  ::setpgid(child, child);  // set before anyone learns the pid, so a kill finds the group
  send_report(reportfd, kStarted, child);
  // Nothing of the program's is held open here: its pipes' ends, the report
  // pipe and whatever else the program had open.
  if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
    for (int fd = 3; fd < 65536; ++fd) ::close(fd);

  sigset_t wake;
  ::sigemptyset(&wake);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaddset(&wake, sig);
  int status = 0;
  bool child_ended = false;
  while (!child_ended) {
    int sig = ::sigwaitinfo(&wake, nullptr);
    if (sig < 0) continue;
    if (sig != SIGCHLD) break;  // this program of ours is ending
    pid_t p;
    int st = 0;
    while ((p = ::waitpid(-1, &st, WNOHANG)) > 0)
      if (p == child) child_ended = true, status = st;
    if (p < 0 && errno == ECHILD && !child_ended) break;
  }
  ::kill(-child, SIGKILL);
  kill_descendants();
  if (!child_ended) ::_exit(128 + SIGKILL);
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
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
  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    in.close_both(), out.close_both(), err.close_both(), report.close_both();
    return make_error(sys_error(e));
  }
  if (pid == 0) {
    if (o.contain) run_reaper(path.value().c_str(), argv.data(), in.r, out.w, err.w, report.w, parent);
    exec_child(path.value().c_str(), argv.data(), in.r, out.w, err.w, report.w);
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
