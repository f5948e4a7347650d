#pragma once
// A ping destination of the master for the tests and the lab: one UDP socket
// on an address of the loopback block, port 5938, written from the ping
// record's layout with the peer kit's own code (WireDatagram), not the
// product's classes. On its own thread it answers each master ping (ping
// kind 1 or 2, at least 80 bytes of command data, in a legacy or a PLC
// datagram) with one ping OK (kind 3) to its sender, in a datagram of the
// same header form: the address and port it saw at offsets 12 and 28, and
// the small values the test chose (byte1 and byte2 at 68 and 69, value1 at
// 70, value2 at 2). It records, for each (client ID at 4, connection id at
// 8) of a ping, the endpoint it saw, the newest at most kMaxRecords of them.
//
// What it infers: that the answer's own header may be all zero (the device
// takes a ping OK before it knows any connection number), and that the
// master's "GetUDPConnectivity" for a client and thread ID answers with the
// endpoint this record holds for them (the asking side's own public
// endpoint, which it then hands its partner in the punch initiation).

#include "tests/peers/wire/LoopbackBlock.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace oxtest::peers {

class PingDestinationPeer {
 public:
  using Endpoint = boost::asio::ip::udp::endpoint;
  static constexpr std::uint16_t kPort = 5938;
  static constexpr std::size_t kMaxRecords = 256;

  struct Values {
    std::uint8_t byte1 = 0;
    std::uint8_t byte2 = 0;
    std::uint16_t value1 = 0;
    std::uint16_t value2 = 0;
  };

  // Listens on 127.A.B.host:5938; Listening() tells whether it could.
  PingDestinationPeer(const LoopbackBlock& block, std::uint8_t host, Values values);
  PingDestinationPeer(const LoopbackBlock& block, std::uint8_t host) : PingDestinationPeer(block, host, Values()) {}
  PingDestinationPeer(const PingDestinationPeer&) = delete;
  PingDestinationPeer& operator=(const PingDestinationPeer&) = delete;
  ~PingDestinationPeer();

  bool Listening() const { return listening_; }
  Endpoint LocalEndpoint() const { return endpoint_; }
  const Values& GetValues() const { return values_; }
  // The endpoint the newest ping of this client and connection came from.
  std::optional<Endpoint> Seen(std::uint32_t clientId, std::uint32_t connectionId) const;
  // Master pings answered so far.
  std::uint64_t Answered() const;

 private:
  void Receive();
  void OnDatagram(std::size_t size);

  const Values values_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::ip::udp::socket socket_;
  Endpoint endpoint_;
  bool listening_ = false;
  std::array<std::uint8_t, 2048> received_{};
  Endpoint sender_;
  mutable std::mutex mutex_;  // records_, answered_
  struct Record {
    std::uint32_t clientId = 0;
    std::uint32_t connectionId = 0;
    Endpoint seen;
  };
  std::deque<Record> records_;
  std::uint64_t answered_ = 0;
  std::thread thread_;
};

}  // namespace oxtest::peers
