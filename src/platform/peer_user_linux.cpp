#include "platform/peer_user.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/tcp_table_linux.h"

namespace nalvo::platform {
namespace {

// ---- the kernel's answer for one socket (sock_diag) ----

// A netlink socket to the kernel's socket diagnostics; closed with it.
class DiagSocket {
 public:
  DiagSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
    if (fd_ < 0) return;
    // The kernel answers within the send; the limit is for a kernel that does not.
    timeval t{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  }
  ~DiagSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  DiagSocket(const DiagSocket&) = delete;
  DiagSocket& operator=(const DiagSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// An address of an answer as IPv4: an AF_INET socket's, or an AF_INET6
// socket's IPv4-mapped one (::ffff:127.0.0.1), as a dual-stack client has.
std::optional<std::uint32_t> ipv4_in(std::uint8_t family, const __be32 (&address)[4]) {
  if (family == AF_INET) return ntohl(address[0]);
  if (family == AF_INET6 && address[0] == 0 && address[1] == 0 && address[2] == htonl(0xFFFF)) return ntohl(address[3]);
  return std::nullopt;
}

enum class Asked { Found, NoSuchSocket, CannotAsk };

// The socket whose own end is `end` and whose other end is `other`. Found:
// `owner` is its user; nullopt when no process holds it any more (closed, in
// TIME_WAIT). NoSuchSocket: the kernel knows none. CannotAsk: no answer of
// this kind (no TCP diagnostics in this kernel, a refused request).
Asked ask_kernel(int fd, const TcpEnd& end, const TcpEnd& other, std::optional<uid_t>& owner) {
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } msg{};
  msg.head.nlmsg_len = sizeof msg;
  msg.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.head.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = AF_INET;  // finds dual-stack sockets' IPv4 connections too
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_src[0] = htonl(end.address);
  msg.req.id.idiag_sport = htons(end.port);
  msg.req.id.idiag_dst[0] = htonl(other.address);
  msg.req.id.idiag_dport = htons(other.port);
  msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != sizeof msg)
    return Asked::CannotAsk;
  alignas(nlmsghdr) char buf[1024];
  ssize_t n;
  do n = ::recv(fd, buf, sizeof buf, 0);
  while (n < 0 && errno == EINTR);
  if (n < static_cast<ssize_t>(sizeof(nlmsghdr))) return Asked::CannotAsk;
  const auto* head = reinterpret_cast<const nlmsghdr*>(buf);
  if (!NLMSG_OK(head, static_cast<unsigned>(n))) return Asked::CannotAsk;
  if (head->nlmsg_type == NLMSG_ERROR) {
    const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(head));
    // ENOENT is also what a kernel without TCP diagnostics says: the caller
    // tells the two apart.
    return head->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && err->error == -ENOENT ? Asked::NoSuchSocket
                                                                                        : Asked::CannotAsk;
  }
  if (head->nlmsg_type != SOCK_DIAG_BY_FAMILY || head->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return Asked::CannotAsk;
  const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
  // The lookup falls back to a listener on the port: only the exact socket counts.
  const auto src = ipv4_in(m->idiag_family, m->id.idiag_src), dst = ipv4_in(m->idiag_family, m->id.idiag_dst);
  if (!src || !dst || *src != end.address || *dst != other.address || ntohs(m->id.idiag_sport) != end.port ||
      ntohs(m->id.idiag_dport) != other.port)
    return Asked::NoSuchSocket;
  owner.reset();
  if (m->idiag_inode != 0) owner = m->idiag_uid;  // TIME_WAIT shows uid 0 and no inode
  return Asked::Found;
}

// ---- the tables in /proc (a kernel without TCP diagnostics) ----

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

PeerUser from_tables(const TcpConnection& c) {
  // The peer's row has our two ends the other way round.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
    if (auto found = find_in(table, c.remote, c.local)) return *found;
  return PeerUser::Unknown;
}

// Whether this kernel answers for single TCP sockets: asked once, about a
// listener of our own. A kernel without TCP diagnostics says "no such socket"
// to every question, so that answer alone tells nothing.
bool kernel_answers() {
  static const bool answers = [] {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bool found = false;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(s, 1) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      DiagSocket diag;
      std::optional<uid_t> owner;
      found = diag.fd() >= 0 &&
              ask_kernel(diag.fd(), {INADDR_LOOPBACK, ntohs(addr.sin_port)}, {0, 0}, owner) == Asked::Found &&
              owner == ::geteuid();
    }
    ::close(s);
    return found;
  }();
  return answers;
}

// The tables hold every socket of the machine (tens of thousands of rows on a
// busy one): read only where the kernel cannot be asked for one.
PeerUser user_of(int fd, const TcpConnection& c) {
  if (fd < 0 || !kernel_answers()) return from_tables(c);
  std::optional<uid_t> owner;
  switch (ask_kernel(fd, c.remote, c.local, owner)) {
    case Asked::Found: return !owner ? PeerUser::Unknown : *owner == ::geteuid() ? PeerUser::Same : PeerUser::Other;
    case Asked::NoSuchSocket: return PeerUser::Unknown;  // closed already
    case Asked::CannotAsk: break;
  }
  return from_tables(c);
}

class SystemPeerUsers final : public PeerUsers {
 public:
  std::vector<PeerUser> users_of_peers(const std::vector<TcpConnection>& connections) override {
    DiagSocket diag;
    std::vector<PeerUser> out;
    out.reserve(connections.size());
    for (const TcpConnection& c : connections) out.push_back(user_of(diag.fd(), c));
    return out;
  }
};

}  // namespace

std::unique_ptr<PeerUsers> make_system_peer_users() { return std::make_unique<SystemPeerUsers>(); }

}  // namespace nalvo::platform
