// Whose process is at the other end of a TCP connection this program accepted
// on the loopback address. A local server that hands out nothing but to the
// signed-in user (the sign-in callback) answers only that user's own
// programs: any account on the machine can connect to 127.0.0.1.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace nalvo::platform {

// One end of an IPv4 connection, its address in host byte order
// (127.0.0.1 is 0x7F000001).
struct TcpEnd {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
};

// A connection as the accepting side sees it.
struct TcpConnection {
  TcpEnd local;
  TcpEnd remote;
};

// Same: the peer's socket belongs to the user this program runs as. Other:
// to another user. Unknown: the system's tables show no such socket (it has
// closed already) or cannot be read; a caller serving only its own user
// refuses it as it refuses Other.
enum class PeerUser { Same, Other, Unknown };

class PeerUsers {
 public:
  virtual ~PeerUsers() = default;
  // One answer for each connection, in their order. Linux: the owner of the
  // peer's socket, asked of the kernel for that one socket (sock_diag), or
  // where the kernel cannot answer so, found in /proc/net/tcp and tcp6.
  // Windows: the user of the process that owns the peer's end, all of them
  // from one read of the TCP table. Any thread; it blocks while it asks.
  virtual std::vector<PeerUser> users_of_peers(const std::vector<TcpConnection>& connections) = 0;

  PeerUser user_of_peer(const TcpConnection& connection) { return users_of_peers({connection}).at(0); }

  // Whether a connection's owner shows as soon as it has been accepted. Linux:
  // yes, so one that is Unknown then has closed already (a connect-and-close
  // loop) or cannot be told at all. Windows: not always (under Wine the table
  // shows a socket's owner only once it has sent something), so it may be
  // asked about again once its request is in.
  virtual bool tells_at_once() const { return true; }
};

// The system's tables.
std::unique_ptr<PeerUsers> make_system_peer_users();

}  // namespace nalvo::platform
