#include "platform/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace nalvo::platform {
namespace {

constexpr char kAsk[] = "forward\n";
constexpr char kDone[] = "ok\n";

// A folder only this user may enter, made when missing; nullopt when the one
// found is not such a folder (another user's, a link, open to others).
std::optional<std::string> private_folder() {
  std::string base;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st{};
  if (runtime && *runtime == '/' && ::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
      (st.st_mode & 077) == 0)
    base = std::string(runtime) + "/nalvo-flarecrest";
  else
    base = "/tmp/nalvo-flarecrest-" + std::to_string(::getuid());
  if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (::lstat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return std::nullopt;
  return base;
}

std::optional<sockaddr_un> address_of(const std::string& name) {
  auto folder = private_folder();
  if (!folder) return std::nullopt;
  const std::string path = *folder + "/" + name + ".sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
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

Result<std::unique_ptr<InstanceChannel>> listen_for_later_starts(const std::string& name, std::function<void()> asked) {
  auto addr = address_of(name);
  if (!addr) return make_error("no folder of this user's own for the channel");
  if (const int other = connect_to(*addr); other >= 0) {
    ::close(other);
    return make_error("another instance listens under " + name);
  }
  // What is left there is a socket of an instance that has gone.
  ::unlink(addr->sun_path);
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return make_error(std::string("no socket: ") + std::strerror(errno));
  struct stat st{};
  if (::bind(s, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(s, 8) != 0 ||
      ::lstat(addr->sun_path, &st) != 0) {
    const std::string why = std::strerror(errno);
    ::close(s);
    return make_error("the channel cannot listen: " + why);
  }
  return std::unique_ptr<InstanceChannel>(std::make_unique<PosixChannel>(s, addr->sun_path, st.st_ino, std::move(asked)));
}

bool ask_running_instance(const std::string& name) {
  auto addr = address_of(name);
  if (!addr) return false;
  const int s = connect_to(*addr);
  if (s < 0) return false;
  limit_io(s, 3);
  const bool done = same_user(s) && send_all(s, kAsk) && receive_exactly(s, kDone);
  ::close(s);
  return done;
}

}  // namespace nalvo::platform
