/*
 * Maps a block number to the two middle bytes of a loopback address and binds acceptors there.
 * Listen tries the current block and, on a taken fixed port, steps to another through MoveOn. The
 * step changes index_, so later addresses come from the new block too. FreeAddress runs the same
 * search with a throwaway acceptor.
 */
#include "tests/peers/wire/LoopbackBlock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

namespace oxtest::peers {
namespace {

// 254 values of A times 256 of B.
constexpr std::uint32_t kLoopbackBlockCount = 254u * 256u;
// A step through the blocks that visits all of them.
constexpr std::uint32_t kLoopbackBlockStride = 7919;

}  // namespace

LoopbackBlock::LoopbackBlock() : LoopbackBlock(static_cast<std::uint32_t>(::getpid())) {}

LoopbackBlock::LoopbackBlock(std::uint32_t seed) : index_(seed % kLoopbackBlockCount) {}

LoopbackBlock LoopbackBlock::Fixed(const boost::asio::ip::address_v4& address) {
  LoopbackBlock block(0u);
  const boost::asio::ip::address_v4::bytes_type bytes = address.to_bytes();
  block.fixed_ = std::array<std::uint8_t, 2>{bytes[1], bytes[2]};
  return block;
}

std::uint8_t LoopbackBlock::A() const {
  return fixed_ ? (*fixed_)[0] : static_cast<std::uint8_t>(1 + index_ / 256);
}

std::uint8_t LoopbackBlock::B() const { return fixed_ ? (*fixed_)[1] : static_cast<std::uint8_t>(index_ % 256); }

boost::asio::ip::address_v4 LoopbackBlock::Address(std::uint8_t host) const {
  return boost::asio::ip::address_v4(boost::asio::ip::address_v4::bytes_type{127, A(), B(), host});
}

// The stride shares no factor with the block count, so the steps reach every block before one
// repeats.
void LoopbackBlock::MoveOn() { index_ = (index_ + kLoopbackBlockStride) % kLoopbackBlockCount; }

boost::system::error_code LoopbackBlock::Listen(boost::asio::ip::tcp::acceptor& acceptor, std::uint8_t host,
                                                std::uint16_t port, int backlog) {
  boost::system::error_code ec;
  for (int attempt = 0; attempt <= kMaxMoves; ++attempt) {
    // A failed bind leaves the acceptor open, and open() would then fail.
    if (acceptor.is_open()) acceptor.close(ec);
    const boost::asio::ip::tcp::endpoint endpoint(Address(host), port);
    ec = {};
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(backlog, ec);
    if (!ec) return ec;
    // Another block helps only when a fixed port is taken; with port 0 the system picks the port.
    if (ec != boost::asio::error::address_in_use || port == 0 || fixed_) break;
    MoveOn();
  }
  boost::system::error_code ignored;
  acceptor.close(ignored);
  return ec;
}

std::optional<boost::asio::ip::address_v4> LoopbackBlock::FreeAddress(std::uint8_t host, std::uint16_t port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io);
  // The probe closes on return, which leaves the port for the program to bind.
  if (Listen(probe, host, port, 1)) return std::nullopt;
  return Address(host);
}

}  // namespace oxtest::peers
