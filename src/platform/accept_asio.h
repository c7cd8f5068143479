// Accepting connections for an Asio server on a listener of
// listen_on_loopback (socket.h), so that no child process the program starts
// meanwhile inherits one: Asio's own accept leaves them inheritable.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/env.h"
#include "platform/socket.h"

namespace nalvo::platform {

// Waits for a connection and gives it to `into` (a closed socket); the error
// otherwise, as Asio's async_accept would give it ("would block" when the
// waiting connection went before it was taken: wait again).
inline boost::asio::awaitable<boost::system::error_code> accept_uninherited(boost::asio::ip::tcp::acceptor& acceptor,
                                                                            boost::asio::ip::tcp::socket& into) {
  namespace asio = boost::asio;
  if (is_windows()) {
    // Asio's own accept, on its completion port; the connection is then made
    // not inheritable. No child can take it meanwhile: the program starts
    // each with the list of the only handles it may inherit.
    auto [ec] = co_await acceptor.async_accept(into, asio::as_tuple(asio::use_awaitable));
    if (!ec) keep_from_children(static_cast<std::intptr_t>(into.native_handle()));
    co_return ec;
  }
  auto [ec] = co_await acceptor.async_wait(asio::ip::tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
  if (ec) co_return ec;
  int error = 0;
  const std::intptr_t handle = accept_on_loopback(static_cast<std::intptr_t>(acceptor.native_handle()), error);
  if (handle < 0) co_return boost::system::error_code(error, asio::error::get_system_category());
  into.assign(asio::ip::tcp::v4(), static_cast<asio::ip::tcp::socket::native_handle_type>(handle), ec);
  if (ec) close_loopback_socket(handle);
  co_return ec;
}

}  // namespace nalvo::platform
