#pragma once
// Loopback addresses for the peers of one test process: a block 127.A.B.0/24
// of its own (A from 1 to 254, so never the 127.0.0.0/24 of the machine's own
// services), chosen from the process id so that tests running in parallel
// keep apart. Each peer takes one address of the block, 127.A.B.x, on a fixed
// port (where the protocol fixes it) or on port 0 (the system picks one).
// When a fixed port is taken anyway (EADDRINUSE), the block moves on to
// another one and the bind is tried again; peers bound before the move keep
// their addresses, so ask every peer for its endpoint. A fixed block (one
// given by an address) never moves: there a bind on a taken port fails.

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace oxtest::peers {

class LoopbackBlock {
 public:
  // Blocks tried before a bind gives up.
  static constexpr int kMaxMoves = 16;

  // The block of this process.
  LoopbackBlock();
  // The block numbered `seed` (modulo the number of blocks).
  explicit LoopbackBlock(std::uint32_t seed);
  // The block 127.A.B.0/24 of the address (any address in 127.0.0.0/8), fixed.
  static LoopbackBlock Fixed(const boost::asio::ip::address_v4& address);

  // 127.A.B.host.
  boost::asio::ip::address_v4 Address(std::uint8_t host) const;
  // Opens the acceptor on 127.A.B.host:port, binds it (with SO_REUSEADDR) and
  // listens with the backlog; the error of the last attempt when it fails.
  boost::system::error_code Listen(boost::asio::ip::tcp::acceptor& acceptor, std::uint8_t host, std::uint16_t port,
                                   int backlog);
  // 127.A.B.host where nobody listens on the port now (the block moves on
  // while it is taken), for a program of the test that binds a fixed port;
  // none when no block had it free.
  std::optional<boost::asio::ip::address_v4> FreeAddress(std::uint8_t host, std::uint16_t port);
  std::uint8_t A() const;
  std::uint8_t B() const;

 private:
  void MoveOn();

  std::uint32_t index_;
  std::optional<std::array<std::uint8_t, 2>> fixed_;
};

}  // namespace oxtest::peers
