#include "platform/socket.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <string>

namespace nalvo::platform {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// The listening socket as Asio takes it over: it accepts, and a peer that
// resets the connection while the program still sends to it makes the sends
// fail without ending the program (on Linux a plain send would, with SIGPIPE).
TEST(LoopbackSocket, ServesThroughAsioAndSurvivesAPeerThatIsGone) {
  auto listening = listen_on_loopback(0);
  ASSERT_TRUE(listening) << listening.error();
  asio::io_context io;
  tcp::acceptor acceptor(io);
  acceptor.assign(tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(listening->handle));
  tcp::socket client(io);
  client.connect({asio::ip::address_v4::loopback(), listening->port});
  tcp::socket conn = acceptor.accept();
  client.set_option(asio::socket_base::linger(true, 0));
  client.close();  // a reset, not an orderly end
  const std::string block(1 << 20, 'x');
  boost::system::error_code ec;
  for (int i = 0; i < 4 && !ec; ++i) asio::write(conn, asio::buffer(block), ec);
  EXPECT_TRUE(ec);
  // The listener still serves the next one.
  tcp::socket next(io);
  next.connect({asio::ip::address_v4::loopback(), listening->port});
  tcp::socket second = acceptor.accept();
  asio::write(second, asio::buffer(std::string("ok")));
  std::string got(2, '\0');
  asio::read(next, asio::buffer(got));
  EXPECT_EQ(got, "ok");
}

}  // namespace
}  // namespace nalvo::platform
