// TCP on the loopback address with blocking calls, for a server of the
// program's own that answers only this machine.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/result.h"

namespace nalvo::platform {

// One accepted connection, closed when dropped. One thread at a time.
class Connection {
 public:
  virtual ~Connection() = default;
  // Up to `size` bytes into `buf`; 0 at the end of the stream, on an error,
  // or when the receive limit passed without a byte.
  virtual std::size_t receive(char* buf, std::size_t size) = 0;
  // Sends every byte, or stops at the first failure (the peer is gone).
  virtual void send_all(std::string_view data) = 0;
  // The peer sees the end of the stream; the connection may still be read.
  virtual void end_sending() = 0;
};

class LoopbackListener {
 public:
  virtual ~LoopbackListener() = default;
  virtual std::uint16_t port() const = 0;
  // Blocks for the next connection, whose receive gives up after
  // `receive_limit` without a byte; nullptr when that accept failed, and
  // the caller may call again. Any one thread.
  virtual std::unique_ptr<Connection> accept(std::chrono::seconds receive_limit) = 0;
};

// Listens on 127.0.0.1:port (0: any free port) so that no other socket can
// bind the port while it is held, whatever its options, and no child process
// inherits it. Fails with the system's reason, naming the port when it is held.
Result<std::unique_ptr<LoopbackListener>> listen_on_loopback(std::uint16_t port);

}  // namespace nalvo::platform
