#pragma once
// The far end of a UDP path for the tests: one datagram socket on an address
// of the test's loopback block (and a second one on another port of it),
// written from the datagram format with the peer kit's own code
// (WireDatagram), not the product's classes. On its own thread it
//   - records every datagram it receives in the frame log (direction In,
//     connection 1; the header's command number and acknowledgement number
//     are the datagram's packet and acknowledgement numbers, its flags the
//     datagram's flags) and every one it sends (Out; connection 2 for the
//     second port);
//   - answers each CMD_UDP_HEARTBEAT with one of its own;
//   - acknowledges numbered datagrams (CMD_UDP_ACKPACKETS: the highest
//     number received without a gap, the highest it sent) and asks for the
//     missing ones when a number jumps (CMD_UDP_RESENDPACKETS: the first
//     missing range in the form of version 1, or every missing range in the
//     batched form of version 2), never for one it holds; while numbers are
//     missing it asks again every kReaskInterval, as a receiver's gap timer
//     does: a resend lost on the way (loopback drops datagrams when a
//     receive buffer is full) is asked for again, not waited for;
//   - sends what the test asks: numbered and unnumbered commands, heartbeats,
//     and undecodable datagrams carrying the device's expected connection
//     number, from its main port or from the second one.
// What it infers: that acknowledging every numbered datagram at once is
// acceptable to both versions (the device's acknowledgements are paced).

#include "tests/peers/wire/FrameLog.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/WireDatagram.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace oxtest::peers {

class UdpDatagramPeer {
 public:
  using Endpoint = boost::asio::ip::udp::endpoint;
  // The pause before the missing numbers are asked for again.
  static constexpr std::chrono::milliseconds kReaskInterval{20};

  struct Options {
    std::uint8_t host = 40;
    // The number the peer writes into its datagrams (the device's partner number).
    std::uint16_t ownNumber = 0x4242;
    // Resend requests in the batched form of version 2.
    bool version2 = true;
    bool answerHeartbeats = true;
    // Sees every readable datagram first, on the peer's thread, with its
    // sender; a datagram it takes (true) goes no further.
    std::function<bool(const WireUdpDatagram&, const Endpoint&)> intercept;
  };

  UdpDatagramPeer(const LoopbackBlock& block, FrameLog& log, const Options& options);
  UdpDatagramPeer(const UdpDatagramPeer&) = delete;
  UdpDatagramPeer& operator=(const UdpDatagramPeer&) = delete;
  ~UdpDatagramPeer();

  Endpoint MainEndpoint() const { return main_.local_endpoint(); }
  Endpoint SecondEndpoint() const { return second_.local_endpoint(); }
  std::uint16_t OwnNumber() const { return options_.ownNumber; }
  // Where the device is and the number its datagrams carry.
  void SetDevice(const Endpoint& device, std::uint16_t deviceNumber);

  // A command (its V1 frame) in the next numbered datagram / an unnumbered one.
  void SendNumbered(const WireOctets& frame);
  void SendUnnumbered(const WireOctets& frame);
  void SendHeartbeat();
  // A datagram with the device's expected number whose frame does not parse.
  void SendUndecodable(bool fromSecondPort);

  // Only on the peer's thread (from the intercept): the device, and an
  // unnumbered command to it from the main or the second port.
  void SetDeviceOnThread(const Endpoint& device, std::uint16_t deviceNumber);
  void SendUnnumberedOnThread(const WireOctets& frame, bool fromSecondPort);

  // The highest numbered datagram received without a gap before it.
  std::uint32_t HighestInOrder() const;

 private:
  void Receive();
  void OnDatagram(std::size_t size);
  // On the peer's thread: one resend request for what is missing below the
  // highest number received, and the next ask armed while anything is.
  void AskForMissing();
  // On the peer's thread.
  void Send(const WireUdpHeader& header, const WireOctets& frame, bool fromSecondPort = false);
  void SendRaw(const WireOctets& datagram, bool fromSecondPort);
  void Record(FrameDirection direction, std::uint64_t connection, const WireUdpDatagram& datagram);
  template <class Operation>
  void OnThread(Operation operation);

  const Options options_;
  FrameLog& log_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::ip::udp::socket main_;
  boost::asio::ip::udp::socket second_;
  std::array<std::uint8_t, 65536> received_{};
  Endpoint sender_;
  Endpoint device_;
  std::uint16_t deviceNumber_ = 0;
  std::uint32_t nextOwn_ = 0;
  std::uint32_t inOrder_ = 0;
  std::map<std::uint32_t, bool> ahead_;
  // The highest numbered datagram received.
  std::uint32_t highest_ = 0;
  boost::asio::steady_timer reask_;
  bool reaskArmed_ = false;
  mutable std::mutex mutex_;  // inOrder_ for HighestInOrder
  std::thread thread_;
};

}  // namespace oxtest::peers
