#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/errno_text.h"
#include "platform/tcp_table_linux.h"

namespace nalvo::platform {

Result<LoopbackSocket> listen_on_loopback(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return make_error("no socket: " + errno_text());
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
  // A deep queue: a crowd of connections waits there instead of having its
  // handshakes dropped, and with them the window's own.
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, SOMAXCONN) != 0) {
    std::string why = errno_text();
    ::close(s);
    return make_error("127.0.0.1:" + std::to_string(port) + " is not free: " + why);
  }
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  return LoopbackSocket{s, ntohs(addr.sin_port)};
}

namespace {

// The inodes of the sockets listening on the port, and whether one of them
// is another user's, from the kernel's tables.
struct Listening {
  std::vector<unsigned long> inodes;
  bool others = false;
};

Listening listening_on(std::uint16_t port, Listening found, const char* table) {
  linux_tcp::each_row(table, [&](const linux_tcp::Row& row) {
    if (row.state != "0A" || row.local_port != port) return true;  // 0A: listening
    const std::string& address = row.local_address;
    // 127.0.0.1, or every address (which holds 127.0.0.1's port too).
    const bool ours_too = address == "0100007F" || address.find_first_not_of('0') == std::string::npos ||
                          address == "0000000000000000FFFF00000100007F";
    if (!ours_too) return true;
    if (row.uid != ::getuid()) found.others = true;
    else found.inodes.push_back(row.inode);
    return true;
  });
  return found;
}

// The program file a process runs; for one that is ending, whose file the
// system has already let go of while its sockets are still open, its name.
std::string program_of(const std::string& proc) {
  char buf[4096];
  const ssize_t n = ::readlink((proc + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) {
    std::ifstream comm(proc + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? std::string() : "name:" + name;
  }
  std::string path(buf, static_cast<std::size_t>(n));
  // The file replaced since it started (a new build, an update) is still it.
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

}  // namespace

PortHolder loopback_port_holder(std::uint16_t port) {
  Listening found = listening_on(port, {}, "/proc/net/tcp");
  found = listening_on(port, std::move(found), "/proc/net/tcp6");
  if (found.others) return PortHolder::Other;
  if (found.inodes.empty()) return PortHolder::Nobody;
  const std::string self = program_of("/proc/self");
  std::string name_of_self;
  {
    std::ifstream comm("/proc/self/comm");
    std::getline(comm, name_of_self);
    name_of_self = "name:" + name_of_self;
  }
  // The process of this user that has the socket open.
  DIR* procs = ::opendir("/proc");
  if (!procs) return PortHolder::Other;
  PortHolder holder = PortHolder::Other;
  bool seen = false;  // no process has it open: it is closing
  while (dirent* e = ::readdir(procs)) {
    if (seen || e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string proc = std::string("/proc/") + e->d_name;
    DIR* fds = ::opendir((proc + "/fd").c_str());
    if (!fds) continue;
    while (dirent* f = ::readdir(fds)) {
      char link[64];
      const ssize_t n = ::readlinkat(::dirfd(fds), f->d_name, link, sizeof link - 1);
      if (n <= 0) continue;
      const std::string target(link, static_cast<std::size_t>(n));
      for (unsigned long inode : found.inodes) {
        if (target != "socket:[" + std::to_string(inode) + "]") continue;
        seen = true;
        const std::string theirs = program_of(proc);
        if (!self.empty() && (theirs == self || (theirs.starts_with("name:") && theirs == name_of_self)))
          holder = PortHolder::ThisProgram;
      }
      if (seen) break;
    }
    ::closedir(fds);
  }
  ::closedir(procs);
  return seen ? holder : PortHolder::Nobody;
}

std::intptr_t accept_on_loopback(std::intptr_t listener, int& error) {
  int c;
  do c = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  while (c < 0 && errno == EINTR);
  error = c < 0 ? errno : 0;
  return c;
}

void keep_from_children(std::intptr_t handle) { ::fcntl(static_cast<int>(handle), F_SETFD, FD_CLOEXEC); }

void close_loopback_socket(std::intptr_t handle) { ::close(static_cast<int>(handle)); }

}  // namespace nalvo::platform
