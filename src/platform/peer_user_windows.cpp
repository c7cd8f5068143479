#include "platform/peer_user.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <string>
#include <vector>

#include "platform/win_text.h"

namespace nalvo::platform {
namespace {

bool is(const TcpEnd& end, DWORD address, DWORD port) {
  return address == htonl(end.address) && ntohs(static_cast<u_short>(port)) == end.port;
}

// Windows keeps no way to ask for one connection's owner: the whole table
// is read once for all the connections asked about together.
class SystemPeerUsers final : public PeerUsers {
 public:
  bool tells_at_once() const override { return false; }
  std::vector<PeerUser> users_of_peers(const std::vector<TcpConnection>& connections) override {
    std::vector<PeerUser> out(connections.size(), PeerUser::Unknown);
    std::vector<BYTE> buf;
    ULONG size = 0;
    DWORD got = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the two calls.
    for (int tries = 0; tries < 4 && got == ERROR_INSUFFICIENT_BUFFER; ++tries) {
      buf.resize(size + 4096);
      size = static_cast<ULONG>(buf.size());
      got = GetExtendedTcpTable(buf.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_ALL, 0);
    }
    if (got != NO_ERROR) return out;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf.data());
    const std::wstring ours = win::user_sid_of(GetCurrentProcess());
    for (std::size_t k = 0; k < connections.size(); ++k) {
      const TcpConnection& c = connections[k];
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // The peer's row has our two ends the other way round.
        if (!is(c.remote, row.dwLocalAddr, row.dwLocalPort) || !is(c.local, row.dwRemoteAddr, row.dwRemotePort)) continue;
        // No process: closed already, waiting out TIME_WAIT.
        out[k] = row.dwOwningPid == 0 ? PeerUser::Unknown : owner_of(row.dwOwningPid, ours);
        break;
      }
    }
    return out;
  }

 private:
  static PeerUser owner_of(DWORD pid, const std::wstring& ours) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return PeerUser::Other;  // another user's, most likely
    const std::wstring theirs = win::user_sid_of(process);
    CloseHandle(process);
    if (theirs.empty() || ours.empty()) return PeerUser::Unknown;
    return theirs == ours ? PeerUser::Same : PeerUser::Other;
  }
};

}  // namespace

std::unique_ptr<PeerUsers> make_system_peer_users() { return std::make_unique<SystemPeerUsers>(); }

}  // namespace nalvo::platform
