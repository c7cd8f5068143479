#include "platform/socket.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <string>
#include <thread>

namespace nalvo::platform {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A peer that resets the connection while the program still sends to it: the
// sends fail and the program goes on (on Linux a plain send would end it with
// SIGPIPE).
TEST(LoopbackSocket, SendingToAPeerThatIsGoneFailsQuietly) {
  auto listener = listen_on_loopback(0);
  ASSERT_TRUE(listener) << listener.error();
  asio::io_context io;
  tcp::socket client(io);
  client.connect({asio::ip::address_v4::loopback(), (*listener)->port()});
  auto conn = (*listener)->accept(std::chrono::seconds(5));
  ASSERT_NE(conn, nullptr);
  client.set_option(asio::socket_base::linger(true, 0));
  client.close();  // a reset, not an orderly end
  const std::string block(1 << 20, 'x');
  for (int i = 0; i < 4; ++i) conn->send_all(block);
  conn->end_sending();
  char b;
  EXPECT_EQ(conn->receive(&b, 1), 0u);
  // The listener still serves the next one.
  tcp::socket next(io);
  next.connect({asio::ip::address_v4::loopback(), (*listener)->port()});
  auto second = (*listener)->accept(std::chrono::seconds(5));
  ASSERT_NE(second, nullptr);
  second->send_all("ok");
  second->end_sending();
  std::string got(2, '\0');
  asio::read(next, asio::buffer(got));
  EXPECT_EQ(got, "ok");
}

}  // namespace
}  // namespace nalvo::platform
