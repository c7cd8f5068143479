#include "platform/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "common/errno_text.h"

namespace nalvo::platform {
namespace {

constexpr char kAsk[] = "forward\n";
constexpr char kDone[] = "ok\n";

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

using Kind = ChannelProblem::Kind;

ChannelProblem problem(Kind kind, std::string path, std::string detail, std::string text) {
  return {kind, std::move(path), std::move(detail), std::move(text)};
}

ChannelProblem other_problem(std::string text) { return {Kind::Other, {}, text, text}; }

// Why `path` is not a folder only this user may enter, or nothing when it is.
// `prefix` goes before the text.
std::optional<ChannelProblem> not_own_folder(const std::string& path, const std::string& prefix = {}) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return other_problem(prefix + path + ": " + errno_text());
  if (S_ISLNK(st.st_mode)) return problem(Kind::Link, path, {}, prefix + path + " is a link, not a folder");
  if (!S_ISDIR(st.st_mode)) {
    const char* kind = S_ISREG(st.st_mode)    ? "file"
                       : S_ISFIFO(st.st_mode) ? "FIFO"
                       : S_ISSOCK(st.st_mode) ? "socket"
                                              : "device";
    return problem(Kind::NotAFolder, path, kind, prefix + path + " is a " + kind + ", not a folder");
  }
  if (st.st_uid != ::getuid())
    return problem(Kind::OtherAccount, path, std::to_string(st.st_uid),
                   prefix + path + " belongs to another account (uid " + std::to_string(st.st_uid) + ")");
  if ((st.st_mode & 077) != 0)
    return problem(Kind::OpenToOthers, path, mode_text(st.st_mode),
                   prefix + path + " is open to other accounts (mode " + mode_text(st.st_mode) + ")");
  return std::nullopt;
}

std::optional<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return std::string(home);
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir == '/')
    return std::string(found->pw_dir);
  return std::nullopt;
}

constexpr char kCannotUse[] = "the hand-over channel cannot be used: ";

// The channel's folder, made when missing: $XDG_RUNTIME_DIR's when that is
// the user's own, else one in the program's folder of the user's home, which
// no other account can take beforehand as it could a name in /tmp. Fails
// naming the folder and what is wrong with it when it is not this user's alone.
Result<std::string, ChannelProblem> private_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string base;
  if (runtime && *runtime == '/' && !not_own_folder(runtime)) {
    base = std::string(runtime) + "/nalvo-flarecrest";
  } else {
    auto home = home_folder();
    if (!home)
      return other_problem("the hand-over channel has no folder: neither XDG_RUNTIME_DIR nor a home folder is known");
    const std::string parent = *home + "/.nalvo";
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
      return other_problem("the hand-over channel's folder " + parent + " cannot be made: " + errno_text());
    // Whoever may write here could put a folder of their own in its place;
    // reading it is no harm (the credential store's folder may be so).
    struct stat st{};
    if (::lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
      return not_own_folder(parent, kCannotUse).value_or(other_problem(kCannotUse + parent));
    if ((st.st_mode & 022) != 0)
      return problem(Kind::OpenToOthers, parent, mode_text(st.st_mode),
                     kCannotUse + parent + " may be written by other accounts (mode " + mode_text(st.st_mode) + ")");
    base = parent + "/run";
  }
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST)
    return other_problem("the hand-over channel's folder " + base + " cannot be made: " + errno_text());
  if (auto why = not_own_folder(base, kCannotUse)) return *why;
  return base;
}

struct Address {
  sockaddr_un addr{};
  std::string lock_path;  // held while a start looks for a listener and takes its place
};

Result<Address, ChannelProblem> address_of(const std::string& name) {
  auto folder = private_folder();
  if (!folder) return folder.failure();
  const std::string path = *folder + "/" + name + ".sock";
  Address a;
  a.addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.addr.sun_path)
    return other_problem("the hand-over channel's path " + path + " is longer than the " +
                         std::to_string(sizeof a.addr.sun_path - 1) + " bytes a socket's path may have");
  std::memcpy(a.addr.sun_path, path.c_str(), path.size() + 1);
  a.lock_path = *folder + "/" + name + ".lock";
  return a;
}

// Takes the lock, waiting at most `wait` for another start that holds it.
Result<void, ChannelProblem> take_lock(int fd, const std::string& path, std::chrono::milliseconds wait,
                                       const std::function<void(const std::string&)>& waiting) {
  const auto until = std::chrono::steady_clock::now() + wait;
  bool told = false;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    const int e = errno;
    if (e != EWOULDBLOCK && e != EINTR) return other_problem("the hand-over channel's lock " + path + ": " + errno_text(e));
    if (e == EWOULDBLOCK && !told) {
      told = true;
      if (waiting) waiting(path);
    }
    if (std::chrono::steady_clock::now() >= until) break;
    // Held for moments by a start that looks and listens: looked at again soon.
    ::poll(nullptr, 0, 20);
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  const std::string waited = std::to_string(seconds > 0 ? seconds : 1);
  return problem(Kind::LockHeld, path, waited,
                 "the hand-over channel's lock " + path + " has been held by another start of the program for " + waited +
                     " s (one that hangs?)");
}

bool same_user(int s) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

void limit_io(int s, int seconds) {
  timeval t{seconds, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
}

// Reads until `want` came whole, the end, or the time limit.
bool receive_exactly(int s, std::string_view want) {
  std::string got;
  char buf[16];
  while (got.size() < want.size()) {
    const ssize_t n = ::recv(s, buf, std::min(sizeof buf, want.size() - got.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got == want;
}

bool send_all(int s, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(s, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int connect_to(const sockaddr_un& addr) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

class PosixChannel final : public InstanceChannel {
 public:
  PosixChannel(int s, std::string path, ino_t inode, std::function<void()> asked)
      : s_(s), path_(std::move(path)), inode_(inode), asked_(std::move(asked)) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }
  ~PosixChannel() override {
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    ::shutdown(s_, SHUT_RDWR);
    thread_.join();
    // Only the socket file this one made: a newer instance may have its own there.
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
    ::close(s_);
    if (wake_[0] >= 0) ::close(wake_[0]);
    if (wake_[1] >= 0) ::close(wake_[1]);
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{s_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (fds[1].revents & POLLIN) || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) return;
      const int c = ::accept4(s_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          ::poll(nullptr, 0, 200);  // out of descriptors: not again at once
          continue;
        }
        return;
      }
      limit_io(c, 2);
      if (same_user(c) && receive_exactly(c, kAsk)) {
        asked_();
        send_all(c, kDone);
      }
      ::close(c);
    }
  }

  int s_;
  std::string path_;
  ino_t inode_;
  std::function<void()> asked_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<InstanceChannel>, ChannelProblem> listen_for_later_starts(
    const std::string& name, std::function<void()> asked, std::chrono::milliseconds lock_wait,
    const std::function<void(const std::string&)>& waiting) {
  auto a = address_of(name);
  if (!a) return a.failure();
  const sockaddr_un& addr = a->addr;
  // Two starts at once: one looks and takes the place while the other waits,
  // so neither removes the socket the other has just made.
  const int lock = ::open(a->lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0 && errno == ELOOP)
    return problem(Kind::Link, a->lock_path, {}, kCannotUse + a->lock_path + " is a link, not a file");
  if (lock < 0)
    return other_problem("the hand-over channel's lock " + a->lock_path + ": " + errno_text());
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  if (auto locked = take_lock(lock, a->lock_path, lock_wait, waiting); !locked) return locked.failure();
  if (const int other = connect_to(addr); other >= 0) {
    ::close(other);
    const std::string text = "another instance listens under " + name;
    return problem(Kind::Taken, {}, text, text);
  }
  // What is left there is a socket of an instance that has gone.
  ::unlink(addr.sun_path);
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return other_problem("no socket: " + errno_text());
  struct stat st{};
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 8) != 0 ||
      ::lstat(addr.sun_path, &st) != 0) {
    const std::string why = errno_text();
    ::close(s);
    return other_problem("the channel cannot listen at " + std::string(addr.sun_path) + ": " + why);
  }
  return std::unique_ptr<InstanceChannel>(std::make_unique<PosixChannel>(s, addr.sun_path, st.st_ino, std::move(asked)));
}

Result<bool, ChannelProblem> ask_running_instance(const std::string& name) {
  auto a = address_of(name);
  if (!a) return a.failure();
  const int s = connect_to(a->addr);
  if (s < 0) return false;
  limit_io(s, 3);
  const bool done = same_user(s) && send_all(s, kAsk) && receive_exactly(s, kDone);
  ::close(s);
  return done;
}

}  // namespace nalvo::platform
