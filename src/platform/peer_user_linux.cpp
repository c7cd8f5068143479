#include "platform/peer_user.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/tcp_table_linux.h"

namespace nalvo::platform {
namespace {

// An address of one of the kernel's tables as IPv4: tcp's, or tcp6's
// IPv4-mapped one ("0000000000000000FFFF00000100007F").
std::optional<std::uint32_t> ipv4_of(std::string address) {
  if (address.size() == 32) {
    if (address.compare(0, 24, "0000000000000000FFFF0000") != 0) return std::nullopt;
    address = address.substr(24);
  }
  if (address.size() != 8) return std::nullopt;
  return ntohl(static_cast<std::uint32_t>(std::strtoul(address.c_str(), nullptr, 16)));
}

bool is(const TcpEnd& end, const std::string& address, std::uint16_t port) {
  const auto ipv4 = ipv4_of(address);
  return ipv4 && *ipv4 == end.address && port == end.port;
}

// The owner of the socket whose own end is `peer` and whose other end is
// `us`, from one of the kernel's tables.
std::optional<PeerUser> find_in(const char* table, const TcpEnd& peer, const TcpEnd& us) {
  std::optional<PeerUser> found;
  linux_tcp::each_row(table, [&](const linux_tcp::Row& row) {
    if (!is(peer, row.local_address, row.local_port) || !is(us, row.remote_address, row.remote_port)) return true;
    // No inode: no process holds it any more (closed, or in TIME_WAIT, where
    // the table shows uid 0 for everyone's sockets).
    found = row.inode == 0 ? PeerUser::Unknown : row.uid == ::geteuid() ? PeerUser::Same : PeerUser::Other;
    return false;
  });
  return found;
}

class SystemPeerUsers final : public PeerUsers {
 public:
  PeerUser user_of_peer(const TcpConnection& c) override {
    // The peer's row has our two ends the other way round.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
      if (auto found = find_in(table, c.remote, c.local)) return *found;
    return PeerUser::Unknown;
  }
};

}  // namespace

std::unique_ptr<PeerUsers> make_system_peer_users() { return std::make_unique<SystemPeerUsers>(); }

}  // namespace nalvo::platform
