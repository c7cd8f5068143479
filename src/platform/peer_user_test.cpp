#include "platform/peer_user.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace nalvo::platform {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

TcpEnd end_of(const tcp::endpoint& e) { return {e.address().to_v4().to_uint(), e.port()}; }

// Our own client is told as ours; a pair of ends no socket has is unknown,
// never ours.
TEST(PeerUser, TheSystemTablesTellOwnConnectionsFromNone) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  tcp::socket client(io), served(io);
  client.connect(acceptor.local_endpoint());
  acceptor.accept(served);
  // Under Wine a client socket's owner shows once it has sent something.
  char got = 0;
  asio::write(client, asio::buffer(std::string("x")));
  asio::read(served, asio::buffer(&got, 1));
  auto peers = make_system_peer_users();
  TcpConnection seen{end_of(served.local_endpoint()), end_of(served.remote_endpoint())};
  EXPECT_EQ(peers->user_of_peer(seen), PeerUser::Same);
  TcpConnection none = seen;
  none.remote.port = static_cast<std::uint16_t>(none.remote.port == 1 ? 2 : 1);
  EXPECT_EQ(peers->user_of_peer(none), PeerUser::Unknown);
  none = seen;
  none.remote.address = 0x7F000002;  // 127.0.0.2
  EXPECT_EQ(peers->user_of_peer(none), PeerUser::Unknown);
}

}  // namespace
}  // namespace nalvo::platform
