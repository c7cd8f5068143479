// The sign-in listener's peer check with many loopback connections open:
// the time to tell one connection's peer, one question at a time and many
// together, against the way it was done before, one read of
// /proc/net/tcp and tcp6 (which grows with every socket of the machine).
// Usage: peer_check_bench [connections]   (default 4000)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/peer_user.h"

namespace {

using Clock = std::chrono::steady_clock;
using nalvo::platform::PeerUser;
using nalvo::platform::TcpConnection;

// Opens loopback connections with both ends in this process and times how long the peer check
// takes to name the user behind them, singly and as one batch, beside a full read of the kernel's
// TCP tables. The accepted end's addresses form each question, so the peer asked about is the
// connecting end. All sockets stay open until the figures are printed, because the tables' length
// depends on them.
double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Reads both tables whole, as the old check did for every connection.
std::size_t read_tables() {
  // Counts lines, so each table's heading is included; a table that cannot be opened adds nothing.
  std::size_t rows = 0;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    while (std::getline(in, line)) ++rows;
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 4000;
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Each connection takes two descriptors here: 4,000 need 8,000, plus 64 to spare. A lower hard
  // limit wins, and the loop below then stops early with fewer connections.
  lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, static_cast<rlim_t>(2 * n + 64));
  setrlimit(RLIMIT_NOFILE, &lim);

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the kernel choose; getsockname writes the chosen port back into addr,
  // which the connects below use.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, SOMAXCONN) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("listen");
    return 1;
  }
  std::vector<TcpConnection> connections;
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // One thread can do both ends because the kernel completes the handshake from the listen
    // queue, before accept is called.
    if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
    const int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) break;
    sockaddr_in local{}, remote{};
    socklen_t l1 = sizeof local, l2 = sizeof remote;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &l1);
    ::getpeername(s, reinterpret_cast<sockaddr*>(&remote), &l2);
    // Addresses and ports are turned to host byte order, local end first and then the peer.
    connections.push_back({{ntohl(local.sin_addr.s_addr), ntohs(local.sin_port)},
                           {ntohl(remote.sin_addr.s_addr), ntohs(remote.sin_port)}});
    fds.push_back(c);
    fds.push_back(s);
  }
  // The first question is asked outside the clock. at(0) throws when no connection was opened, so
  // the divisions below never have a zero count.
  auto peers = nalvo::platform::make_system_peer_users();
  (void)peers->user_of_peer(connections.at(0));  // the one-time probe of the kernel

  const std::size_t asked = std::min<std::size_t>(connections.size(), 1000);
  auto t0 = Clock::now();
  std::size_t same = 0;
  for (std::size_t i = 0; i < asked; ++i) same += peers->user_of_peer(connections[i]) == PeerUser::Same;
  const double one_by_one = micros(Clock::now() - t0) / static_cast<double>(asked);

  t0 = Clock::now();
  // The whole list goes in one call, and the answers are counted after the clock has stopped.
  auto all = peers->users_of_peers(connections);
  const double together = micros(Clock::now() - t0) / static_cast<double>(connections.size());
  std::size_t same_all = 0;
  for (auto u : all) same_all += u == PeerUser::Same;

  constexpr int kReads = 20;
  std::size_t rows = 0;
  t0 = Clock::now();
  // The time is averaged over 20 reads, while rows keeps the last read's count.
  for (int i = 0; i < kReads; ++i) rows = read_tables();
  const double table_read = micros(Clock::now() - t0) / kReads;

  std::printf("peer check with %zu loopback connections open (%zu rows in the TCP tables):\n", connections.size(), rows);
  std::printf("  one connection at a time:   %8.1f us each (%zu of %zu told as ours)\n", one_by_one, same, asked);
  std::printf("  all of them in one round:   %8.1f us each (%zu of %zu told as ours)\n", together, same_all,
              connections.size());
  std::printf("  against: one read of the tables %8.1f us (what each check cost before)\n", table_read);
  for (int fd : fds) ::close(fd);
  ::close(listener);
  // Both ends belong to this process, so any answer but Same fails the run; the times themselves
  // decide nothing.
  return same == asked && same_all == connections.size() ? 0 : 1;
}
