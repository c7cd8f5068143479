#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <string>
#include <vector>

#include "platform/win_text.h"

namespace nalvo::platform {
namespace {

std::string socket_error() { return "socket error " + std::to_string(WSAGetLastError()); }

}  // namespace

Result<LoopbackSocket> listen_on_loopback(std::uint16_t port) {
  // Winsock is started once, on the first call; a failed start is remembered, so later calls fail
  // too.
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
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, SOMAXCONN) != 0) {
    // The error text is taken first, since closesocket may replace the thread's last error.
    std::string why = socket_error();
    closesocket(s);
    return make_error("127.0.0.1:" + std::to_string(port) + " is not free: " + why);
  }
  int len = sizeof addr;
  // With port 0 the system picks the port, so the real one is read back from the socket.
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  return LoopbackSocket{static_cast<std::intptr_t>(s), ntohs(addr.sin_port)};
}

namespace {

std::wstring image_of(HANDLE process) {
  std::wstring path(32768, L'\0');
  // Passed in as the buffer's capacity, it comes back as the path's length without the terminating
  // null.
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
  path.resize(size);
  return path;
}

}  // namespace

PortHolder loopback_port_holder(std::uint16_t port) {
  ULONG size = 0;
  GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0);
  // The table may grow between the two calls; the extra 4096 bytes leave room for new rows.
  std::vector<BYTE> buf(size + 4096);
  size = static_cast<ULONG>(buf.size());
  if (GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0) != NO_ERROR)
    return PortHolder::Other;
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_TCPROW_OWNER_PID& row = table->table[i];
    // The low 16 bits hold the port in network order: 8080 (0x1F90) reads as 0x901F before ntohs.
    if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
    if (row.dwLocalAddr != htonl(INADDR_LOOPBACK) && row.dwLocalAddr != htonl(INADDR_ANY)) continue;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, row.dwOwningPid);
    if (!process) return PortHolder::Other;  // another user's, most likely
    const std::wstring theirs = win::user_sid_of(process);
    const bool same = image_of(process) == image_of(GetCurrentProcess()) && !theirs.empty() &&
                      theirs == win::user_sid_of(GetCurrentProcess());
    CloseHandle(process);
    return same ? PortHolder::ThisProgram : PortHolder::Other;
  }
  return PortHolder::Nobody;
}

std::intptr_t accept_on_loopback(std::intptr_t, int& error) {
  error = WSAEOPNOTSUPP;
  return -1;
}

void keep_from_children(std::intptr_t handle) {
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(handle)), HANDLE_FLAG_INHERIT, 0);
}

void close_loopback_socket(std::intptr_t handle) { closesocket(static_cast<SOCKET>(handle)); }

}  // namespace nalvo::platform
