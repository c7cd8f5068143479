// Whose process is at the other end of a TCP connection this program accepted
// on the loopback address. A local server that hands out nothing but to the
// signed-in user (the sign-in callback) answers only that user's own
// programs: any account on the machine can connect to 127.0.0.1.
#pragma once

#include <cstdint>
#include <memory>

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
  // Linux: the owner of the peer's socket in /proc/net/tcp and tcp6.
  // Windows: the user of the process that owns the peer's end in the TCP
  // table. Reads the system's tables each call; any thread.
  virtual PeerUser user_of_peer(const TcpConnection& connection) = 0;
};

// The system's tables.
std::unique_ptr<PeerUsers> make_system_peer_users();

}  // namespace nalvo::platform
