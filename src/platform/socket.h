// TCP on the loopback address, for a server of the program's own that answers
// only this machine. The listening socket is bound here, where each system's
// way of holding a port alone lives; the server then drives it with Asio.
#pragma once

#include <cstdint>

#include "common/result.h"

namespace nalvo::platform {

// A listening socket as the system's handle (a file descriptor on Linux, a
// SOCKET on Windows, made for overlapped use), owned by whoever takes it.
struct LoopbackSocket {
  std::intptr_t handle;
  std::uint16_t port;
};

// Listens on 127.0.0.1:port (0: any free port) so that no other socket can
// bind the port while it is held, whatever its options, and no child process
// inherits it. Fails with the system's reason, naming the port when it is held.
Result<LoopbackSocket> listen_on_loopback(std::uint16_t port);

// Linux: takes one connection waiting on a listener of listen_on_loopback,
// close-on-exec from the start (accept4) and non-blocking; -1 with `error`
// set to errno when none can be taken, among them EAGAIN when none waits.
// Windows: not used (Asio's completion port accepts there), fails with
// WSAEOPNOTSUPP. Any thread.
std::intptr_t accept_on_loopback(std::intptr_t listener, int& error);

// Makes a connection's handle one that no child process inherits (Windows;
// on Linux its close-on-exec flag). Any thread.
void keep_from_children(std::intptr_t handle);

// Who listens on the port (on 127.0.0.1 or on every address): nobody, this
// same program file run by this same user, or anything else.
enum class PortHolder { Nobody, ThisProgram, Other };
PortHolder loopback_port_holder(std::uint16_t port);

// Closes a handle listen_on_loopback gave that nobody took over.
void close_loopback_socket(std::intptr_t handle);

}  // namespace nalvo::platform
