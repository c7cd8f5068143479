// The reaper of contained children (see process.h), shared by the small
// program that normally runs it (reaper_main_posix.cpp) and the forked copy of
// the program that stands in when that program cannot be started. Linux only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

extern char** environ;

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)  // <linux/close_range.h>, Linux 5.11
#endif

namespace nalvo::platform::reaper {

// What a child reports on the report pipe before it execs or ends.
struct Report {
  int kind;  // kStarted: value is the program's pid; kFailed: value is errno
  int value;
};
constexpr int kStarted = 1, kFailed = 2;

inline void send_report(int fd, int kind, int value) {
  Report r{kind, value};
  (void)!::write(fd, &r, sizeof r);
}

struct LinuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// The descriptor numbers in /proc/self/fd, each given to `each` (which may
// close it); false when the folder cannot be read. Plain system calls only.
template <typename Each>
inline bool each_open_fd(Each each) {
  int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(8) char buf[4096];
  for (;;) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf + off);
      off += d->d_reclen;
      int fd = 0;
      const char* c = d->d_name;
      for (; *c >= '0' && *c <= '9'; ++c) fd = fd * 10 + (*c - '0');
      if (*c || c == d->d_name || fd == dir) continue;
      each(fd);
    }
  }
  ::close(dir);
  return true;
}

// Every descriptor from 3 up is closed by the coming exec: a child gets its
// three streams and nothing else of the program's (a callback connection, a
// page connection, a library's pipe), whether or not whoever opened it asked
// for close-on-exec. Async-signal-safe.
inline void close_on_exec_from_3() {
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;  // Linux 5.11+
  if (each_open_fd([](int fd) {
        if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      }))
    return;
  for (int fd = 3; fd < 65536; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Closes every descriptor but 0, 1, 2 and those in `keep` (at most 8).
inline void close_all_but(std::initializer_list<int> keep) {
  int kept[8];
  int n = 0;
  for (int fd : keep)
    if (fd > 2 && n < 8) kept[n++] = fd;
  for (int i = 1; i < n; ++i)  // sorted, so the gaps between them can be closed
    for (int j = i; j > 0 && kept[j - 1] > kept[j]; --j) {
      int t = kept[j];
      kept[j] = kept[j - 1];
      kept[j - 1] = t;
    }
  unsigned from = 3;
  bool ranges = true;
  for (int i = 0; i <= n && ranges; ++i) {
    unsigned to = i < n ? static_cast<unsigned>(kept[i]) : ~0u;
    if (to > from) ranges = ::syscall(SYS_close_range, from, to == ~0u ? ~0u : to - 1, 0u) == 0;
    if (i < n) from = static_cast<unsigned>(kept[i]) + 1;
  }
  if (ranges) return;
  auto kept_one = [&](int fd) {
    for (int i = 0; i < n; ++i)
      if (kept[i] == fd) return true;
    return fd <= 2;
  };
  if (each_open_fd([&](int fd) {
        if (!kept_one(fd)) ::close(fd);
      }))
    return;
  for (int fd = 3; fd < 65536; ++fd)
    if (!kept_one(fd)) ::close(fd);
}

// Child side after fork: only async-signal-safe calls until exec.
[[noreturn]] inline void exec_child(const char* path, char* const* argv, int in, int out, int err, int errpipe) {
  if (in >= 0 && ::dup2(in, 0) < 0) goto fail;
  if (out >= 0 && ::dup2(out, 1) < 0) goto fail;
  if (err >= 0 && ::dup2(err, 2) < 0) goto fail;
  close_on_exec_from_3();  // the report pipe too: a successful exec closes it
  ::execve(path, argv, environ);
fail:
  send_report(errpipe, kFailed, errno);
  ::_exit(127);
}

// The reaper may run in a forked copy of a multithreaded program: everything
// below is plain system calls on its own private copies of these tables, no
// allocation and no locks.
constexpr int kMaxProcs = 16384;
inline pid_t g_pids[kMaxProcs], g_ppids[kMaxProcs], g_mine[kMaxProcs + 1];
inline bool g_marked[kMaxProcs];

// The parent pid in /proc/<pid>/stat ("pid (comm) S ppid ..."), or -1.
inline pid_t read_ppid(const char* pid_text) {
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
inline int list_processes() {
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
inline void kill_descendants() {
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

// The contained child runs under this reaper: it takes the parent-death signal, is the subreaper of everything the program starts,
// and when the program or this program of ours ends it kills the program's
// process group and every descendant left, then ends with the program's status.
[[noreturn]] inline void run_reaper(const char* path, char* const* argv, int in, int out, int err, int reportfd,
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

}  // namespace nalvo::platform::reaper
