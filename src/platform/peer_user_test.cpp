#include "platform/peer_user.h"
#include "platform/env.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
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
  // Asked together, each gets its own answer, in order.
  EXPECT_EQ(peers->users_of_peers({none, seen, none}),
            (std::vector<PeerUser>{PeerUser::Unknown, PeerUser::Same, PeerUser::Unknown}));
  // Once the client has gone, its end is no one's. (Wine's table keeps the
  // closed socket's owner for a while.)
  if (is_windows()) return;
  client.close();
  char left = 0;
  boost::system::error_code ec;
  served.read_some(asio::buffer(&left, 1), ec);  // the end of the stream
  EXPECT_EQ(peers->user_of_peer(seen), PeerUser::Unknown);
}

// A dual-stack client (an IPv6 socket connected to ::ffff:127.0.0.1) is found
// as the IPv4 connection the listener sees.
TEST(PeerUser, ADualStackClientIsFoundByItsIPv4Ends) {
  if (is_windows()) GTEST_SKIP() << "Windows lists such a client in its IPv6 table, which is not read";
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
  tcp::socket client(io), served(io);
  boost::system::error_code ec;
  client.open(tcp::v6(), ec);
  if (!ec) client.set_option(asio::ip::v6_only(false), ec);
  if (!ec) client.connect({asio::ip::make_address_v6("::ffff:127.0.0.1"), acceptor.local_endpoint().port()}, ec);
  if (ec) GTEST_SKIP() << "no dual-stack socket here: " << ec.message();
  acceptor.accept(served);
  char got = 0;
  asio::write(client, asio::buffer(std::string("x")));
  asio::read(served, asio::buffer(&got, 1));
  TcpConnection seen{end_of(served.local_endpoint()), end_of(served.remote_endpoint())};
  EXPECT_EQ(make_system_peer_users()->user_of_peer(seen), PeerUser::Same);
}

}  // namespace
}  // namespace nalvo::platform
