// The rows of the kernel's TCP tables (/proc/net/tcp and tcp6), for the
// Linux seams that ask who holds a socket. Included by their .cpp files only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace nalvo::platform::linux_tcp {

// One socket. Addresses as the kernel writes them: each 32-bit group in hex
// as it lies in memory ("0100007F" is 127.0.0.1; tcp6 has four groups).
struct Row {
  std::string local_address, remote_address;
  std::uint16_t local_port = 0, remote_port = 0;
  std::string state;  // "0A": listening
  unsigned long uid = 0;
  unsigned long inode = 0;  // 0: no process holds it any more
};

// "0100007F:1F90": the address and the port.
inline bool split_end(const std::string& text, std::string& address, std::uint16_t& port) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  address = text.substr(0, colon);
  port = static_cast<std::uint16_t>(std::strtoul(text.c_str() + colon + 1, nullptr, 16));
  return true;
}

// Calls `visit` with each row of `table` until it returns false.
template <class Visit>
void each_row(const char* table, Visit&& visit) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, queues, timer, retransmits;
    unsigned long timeout = 0;
    Row row;
    if (!(fields >> slot >> local >> remote >> row.state >> queues >> timer >> retransmits >> row.uid >> timeout >>
          row.inode))
      continue;
    if (!split_end(local, row.local_address, row.local_port) || !split_end(remote, row.remote_address, row.remote_port))
      continue;
    if (!visit(static_cast<const Row&>(row))) return;
  }
}

}  // namespace nalvo::platform::linux_tcp
