#pragma once
// An acceptor listening on 127.0.0.1 at a port the system picks, for tests
// that accept a client's socket into a server connection themselves.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace oxtest::transporttest {

inline boost::asio::ip::tcp::acceptor LoopbackAcceptor(boost::asio::io_context& io) {
  const boost::asio::ip::tcp::endpoint listen(boost::asio::ip::make_address("127.0.0.1"), 0);
  boost::asio::ip::tcp::acceptor acceptor(io);
  acceptor.open(listen.protocol());
  acceptor.bind(listen);
  acceptor.listen(16);
  return acceptor;
}

}  // namespace oxtest::transporttest
