// The proxy peer passes a request body at the server's pace: while the
// server reads nothing, the proxy stops reading the client's body once it
// holds its bound for the server, and the whole body arrives intact once
// the server reads.
#include "tests/peers/http/ProxyPeer.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/support/Eventually.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::peers::proxy_peer_test {
namespace {

using boost::asio::ip::tcp;

// Far more than the loopback sockets between client, proxy and server hold.
constexpr std::size_t kBodySize = 64u * 1024u * 1024u;

std::uint8_t BodyByte(std::size_t at) { return static_cast<std::uint8_t>((at * 131u + at / 4099u) & 0xFFu); }

TEST(ProxyPeerTest, ABodyPassesAtTheServersPaceAndArrivesWhole) {
  LoopbackBlock block;
  boost::asio::io_context io;
  tcp::acceptor server(io);
  ASSERT_FALSE(block.Listen(server, 5, 0, 4));
  ProxyPeer::Options options;
  options.user = "ann";
  options.password = "s3cret";
  options.upstream = server.local_endpoint();
  ProxyPeer proxy(block, options);
  ASSERT_TRUE(proxy.Listening());

  std::atomic<bool> written{false};
  std::thread client([&] {
    boost::asio::io_context own;
    tcp::socket socket(own);
    boost::system::error_code error;
    socket.connect(proxy.Endpoint(), error);
    if (error) return;
    const std::string head = "POST http://" + options.upstream->address().to_string() + ":" +
                             std::to_string(options.upstream->port()) +
                             "/up HTTP/1.1\r\nHost: h\r\nProxy-Authorization: Basic YW5uOnMzY3JldA==\r\n"
                             "Content-Length: " +
                             std::to_string(kBodySize) + "\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(head), error);
    std::vector<std::uint8_t> piece(1024 * 1024);
    for (std::size_t at = 0; at < kBodySize && !error; at += piece.size()) {
      for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = BodyByte(at + i);
      boost::asio::write(socket, boost::asio::buffer(piece), error);
    }
    written = !error;
    // The proxy may close once the body has passed: the client's end goes with the test.
    std::vector<char> rest(1024);
    socket.read_some(boost::asio::buffer(rest), error);
  });

  tcp::socket accepted(io);
  server.accept(accepted);
  // The server reads nothing until the proxy stopped reading the body (or,
  // if it never does, took all of it in).
  Eventually([&] { return proxy.BodyWaits() > 0 || written; });
  EXPECT_GT(proxy.BodyWaits(), 0u);
  EXPECT_FALSE(written) << "the proxy took the whole body while the server read nothing";

  boost::asio::streambuf input;
  const std::size_t headEnd = boost::asio::read_until(accepted, input, "\r\n\r\n");
  std::string head(boost::asio::buffers_begin(input.data()),
                   boost::asio::buffers_begin(input.data()) + static_cast<std::ptrdiff_t>(headEnd));
  input.consume(headEnd);
  EXPECT_EQ(head.rfind("POST /up HTTP/1.1\r\n", 0), 0u) << head;
  std::size_t at = 0;
  std::size_t wrong = 0;
  std::vector<std::uint8_t> piece(256 * 1024);
  const auto check = [&](const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i, ++at) wrong += bytes[i] != BodyByte(at) ? 1 : 0;
  };
  {
    const auto buffered = input.data();
    std::vector<std::uint8_t> first(boost::asio::buffers_begin(buffered), boost::asio::buffers_end(buffered));
    check(first.data(), first.size());
  }
  boost::system::error_code error;
  while (at < kBodySize && !error) {
    const std::size_t got = accepted.read_some(boost::asio::buffer(piece.data(),
                                                                   std::min(piece.size(), kBodySize - at)), error);
    check(piece.data(), got);
  }
  EXPECT_EQ(at, kBodySize);
  EXPECT_EQ(wrong, 0u);
  accepted.close();
  client.join();
  EXPECT_TRUE(written);
  // The bound, and the one read of the client's bytes past it.
  EXPECT_LE(proxy.PeakHeldForServer(), ProxyPeer::kMaxHeldForServer + 64u * 1024u);
}

}  // namespace
}  // namespace oxtest::peers::proxy_peer_test
