// Test helper: a connect loop against 127.0.0.1:<port>, as another account's
// program would run it. Each connection sends one callback request with the
// given trace id and is closed. Several threads, until the time or the count
// runs out; prints at the end "connections <made> failed <refused or failed>".
// Usage: connect_flood <port> <seconds> <most connections> <threads> <trace id>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const int port = std::atoi(argv[1]);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
  const long most = std::atol(argv[3]);
  const int threads = std::atoi(argv[4]);
  if (port <= 0 || port > 65535 || most <= 0 || threads <= 0 || threads > 64) return 2;
  const std::string request = "GET /auth/login?token=theirs&trace_id=" + std::string(argv[5]) +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[1] + "\r\n\r\n";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::atomic<long> taken{0}, made{0}, failed{0};
  std::vector<std::thread> loops;
  for (int t = 0; t < threads; ++t)
    loops.emplace_back([&] {
      while (std::chrono::steady_clock::now() < until && taken.fetch_add(1) < most) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) {
          ++failed;
          continue;
        }
        // A full queue drops the handshake, and the system tries again for
        // minutes: a second at most, so that the loop ends on time.
        timeval limit{1, 0};
        ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
          ++made;
          (void)!::send(s, request.data(), request.size(), MSG_NOSIGNAL);
        } else {
          ++failed;
        }
        ::close(s);
      }
    });
  for (auto& l : loops) l.join();
  std::printf("connections %ld failed %ld\n", made.load(), failed.load());
  return 0;
}
