#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace nalvo::platform {
namespace {

std::string socket_error() { return std::strerror(errno); }

class PosixConnection final : public Connection {
 public:
  explicit PosixConnection(int s) : s_(s) {}
  ~PosixConnection() override { ::close(s_); }

  std::size_t receive(char* buf, std::size_t size) override {
    const ssize_t n = ::recv(s_, buf, size, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  void send_all(std::string_view data) override {
    while (!data.empty()) {
      // A peer that has gone must fail the send, not end the program with SIGPIPE.
      const ssize_t n = ::send(s_, data.data(), std::min<std::size_t>(data.size(), 1 << 20), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void end_sending() override { ::shutdown(s_, SHUT_WR); }

 private:
  int s_;
};

class PosixListener final : public LoopbackListener {
 public:
  PosixListener(int s, std::uint16_t port) : s_(s), port_(port) {}
  ~PosixListener() override { ::close(s_); }

  std::uint16_t port() const override { return port_; }
  std::unique_ptr<Connection> accept(std::chrono::seconds receive_limit) override {
    // Not inherited by the children the program starts.
    const int s = ::accept4(s_, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return nullptr;
    timeval timeout{static_cast<time_t>(receive_limit.count()), 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return std::make_unique<PosixConnection>(s);
  }

 private:
  int s_;
  std::uint16_t port_;
};

}  // namespace

Result<std::unique_ptr<LoopbackListener>> listen_on_loopback(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return make_error("no socket: " + socket_error());
  // A server that closes its connections first leaves them in TIME_WAIT on
  // this port for a minute; SO_REUSEADDR lets the next run bind past those.
  // On Linux it still refuses a port another socket listens on (only
  // SO_REUSEPORT, never set here, would share it).
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0) {
    std::string why = socket_error();
    ::close(s);
    return make_error("127.0.0.1:" + std::to_string(port) + " is not free: " + why);
  }
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<LoopbackListener>(std::make_unique<PosixListener>(s, ntohs(addr.sin_port)));
}

}  // namespace nalvo::platform
