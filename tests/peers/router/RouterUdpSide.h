#pragma once
// The router's side of a UDP path to a device (CMD_REQUEST_UDP_TO_ROUTER,
// type 72, whose 32-byte record says the step; little-endian: size, router
// port, requestState, connection number, packet size, token [16], router
// IPv4 address whose most significant byte is the first octet). Written from
// the device's exchange only:
// - requestState 1 on a leg is answered on that leg with 2, naming the UDP
//   socket (address, port), the router's connection number, the packet size
//   and a random token;
// - a UDP datagram with requestState 3 and that token is answered with 4
//   over UDP (or on the leg, as the script says);
// - requestState 6 on a leg is recorded;
// - Initiate sends 5 on a leg (the router asks the device to start).
// Datagrams go through the peer kit's UdpDatagramPeer (WireDatagram) into the
// FrameLog; after the acknowledgement it answers the device's heartbeats and
// acknowledges its numbered datagrams, and its own datagrams carry the
// connection number of requestState 2.
//
// What it infers (nothing fixes the router's side): the acknowledgement goes
// to the address and port the UDP request came from, and the device's later
// datagrams carry the connection number of its requestState 1 (the request
// datagram's header need not); a repeated request is
// acknowledged again; one device at a time uses the UDP socket.

#include "tests/peers/udp/UdpDatagramPeer.h"
#include "tests/peers/wire/FrameLog.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/WireDatagram.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace oxtest::peers {

class RouterUdpSide {
 public:
  static constexpr std::uint16_t kRequestUdpToRouter = 72;
  enum class Script {
    Answer,              // acknowledge every request over UDP
    Silent,              // never answer requestState 1
    AckOnlyRequestN,     // acknowledge only the n-th UDP request
    DropUdp,             // never answer over UDP
    AnswerFromOtherPort, // acknowledge from another port of the router's address
    AckOnTheLeg,         // acknowledge a UDP request on the leg instead
  };
  struct Options {
    std::uint8_t host = 3;
    std::uint16_t ownNumber = 0x5151;
    std::uint16_t packetSize = 1008;
    Script script = Script::Answer;
    int ackRequest = 1;
  };
  using Endpoint = UdpDatagramPeer::Endpoint;
  // Sends a type-72 body on a leg (called without the side's lock).
  using SendOnLeg = std::function<void(std::uint64_t leg, const WireOctets& body)>;

  RouterUdpSide(const LoopbackBlock& block, FrameLog& log, Options options, SendOnLeg sendOnLeg);
  RouterUdpSide(const RouterUdpSide&) = delete;
  RouterUdpSide& operator=(const RouterUdpSide&) = delete;
  ~RouterUdpSide();

  // A type-72 body from a leg (never relayed); the answer on that leg, if any.
  std::optional<WireOctets> FromLeg(std::uint64_t leg, const WireOctets& body);
  // The body of requestState 5.
  static WireOctets InitiationBody();

  Endpoint UdpEndpoint() const { return peer_->MainEndpoint(); }
  UdpDatagramPeer& Peer() { return *peer_; }
  // requestStates received on legs, in order; UDP requests received; acknowledgements sent.
  std::vector<std::uint32_t> StatesFromLegs() const;
  int UdpRequests() const;
  int AcksSent() const;

 private:
  struct Attempt {
    std::uint64_t leg = 0;
    std::array<std::uint8_t, 16> token{};
    // The device's connection number, from its requestState 1.
    std::uint16_t deviceNumber = 0;
  };
  bool FromUdp(const WireUdpDatagram& datagram, const Endpoint& from);
  WireOctets Record(std::uint32_t state) const;

  const Options options_;
  FrameLog& log_;
  const SendOnLeg sendOnLeg_;
  std::unique_ptr<UdpDatagramPeer> peer_;
  mutable std::mutex mutex_;
  std::vector<Attempt> attempts_;
  std::vector<std::uint32_t> states_;
  int udpRequests_ = 0;
  int acks_ = 0;
};

}  // namespace oxtest::peers
