#include "platform/peer_user.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace nalvo::platform {
namespace {

// "0100007F:1F90" (tcp) or "0000000000000000FFFF00000100007F:1F90" (tcp6, an
// IPv4-mapped address): the kernel writes each 32-bit group as it lies in
// memory, the port as a number.
std::optional<TcpEnd> read_end(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string address = text.substr(0, colon);
  if (address.size() == 32) {
    if (address.compare(0, 24, "0000000000000000FFFF0000") != 0) return std::nullopt;
    address = address.substr(24);
  }
  if (address.size() != 8) return std::nullopt;
  TcpEnd end;
  end.address = ntohl(static_cast<std::uint32_t>(std::strtoul(address.c_str(), nullptr, 16)));
  end.port = static_cast<std::uint16_t>(std::strtoul(text.c_str() + colon + 1, nullptr, 16));
  return end;
}

bool same(const TcpEnd& a, const TcpEnd& b) { return a.address == b.address && a.port == b.port; }

// The owner of the socket whose own end is `peer` and whose other end is
// `us`, from one of the kernel's tables.
std::optional<PeerUser> find_in(const char* table, const TcpEnd& peer, const TcpEnd& us) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits;
    unsigned long uid = 0, timeout = 0, inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) continue;
    auto l = read_end(local), r = read_end(remote);
    if (!l || !r || !same(*l, peer) || !same(*r, us)) continue;
    // No inode: no process holds it any more (closed, or in TIME_WAIT, where
    // the table shows uid 0 for everyone's sockets).
    if (inode == 0) return PeerUser::Unknown;
    return uid == ::geteuid() ? PeerUser::Same : PeerUser::Other;
  }
  return std::nullopt;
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
