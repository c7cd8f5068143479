#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <string>

namespace nalvo::platform {
namespace {

std::string socket_error() { return "socket error " + std::to_string(WSAGetLastError()); }

class WinConnection final : public Connection {
 public:
  explicit WinConnection(SOCKET s) : s_(s) {}
  ~WinConnection() override { closesocket(s_); }

  std::size_t receive(char* buf, std::size_t size) override {
    const int n = ::recv(s_, buf, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  void send_all(std::string_view data) override {
    while (!data.empty()) {
      const int n = ::send(s_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)), 0);
      if (n <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void end_sending() override { shutdown(s_, SD_SEND); }

 private:
  SOCKET s_;
};

class WinListener final : public LoopbackListener {
 public:
  WinListener(SOCKET s, std::uint16_t port) : s_(s), port_(port) {}
  ~WinListener() override { closesocket(s_); }

  std::uint16_t port() const override { return port_; }
  std::unique_ptr<Connection> accept(std::chrono::seconds receive_limit) override {
    const SOCKET s = ::accept(s_, nullptr, nullptr);
    if (s == INVALID_SOCKET) return nullptr;
    const DWORD timeout = static_cast<DWORD>(receive_limit.count() * 1000);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    return std::make_unique<WinConnection>(s);
  }

 private:
  SOCKET s_;
  std::uint16_t port_;
};

}  // namespace

Result<std::unique_ptr<LoopbackListener>> listen_on_loopback(std::uint16_t port) {
  static const bool wsa_ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!wsa_ready) return make_error("the network layer could not be started");
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return make_error("no socket: " + socket_error());
  // No other socket may bind this port beside ours, whatever its options.
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 64) != 0) {
    std::string why = socket_error();
    closesocket(s);
    return make_error("127.0.0.1:" + std::to_string(port) + " is not free: " + why);
  }
  int len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::unique_ptr<LoopbackListener>(std::make_unique<WinListener>(s, ntohs(addr.sin_port)));
}

}  // namespace nalvo::platform
