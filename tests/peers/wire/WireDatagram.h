#pragma once
// UDP datagrams as the bytes on the wire, written and read by the peers with
// their own small code (never the product's datagram buffers), so that a
// fault in the product's datagrams is not mirrored on the peer's side. All
// numbers are little-endian; every datagram carries one V1 frame
// (WireFrameV1) behind its header:
//
//   legacy (3 bytes):  connection number uint16 | 0
//   PLC (11 bytes):    packet number uint32 (0: not numbered) | acknowledgement
//                      number uint32 | connection number uint16 | flags
//   protected (types 57 and 117): a PLC datagram of type 112 whose body is
//                      the protection number uint32 and the inner frame, as
//                      they are (the body is not rotated)
//
// PLC flags: 0x01 first part, 0x02 last part, 0x04 unnumbered, 0x08 numbered,
// 0x10 probe start, 0x20 probe second.
//
// The bodies of the UDP control commands (before the frame's rotation):
//   110 CMD_UDP_RESENDPACKETS, single range (12 bytes): 12 uint16 | 0 uint16 |
//       first uint32 | last uint32; batched (16 + 4 x count): total size
//       uint16 | 10 zero bytes | count uint16 (two values per range) | 16
//       uint16 | (first, last) pairs
//   111 CMD_UDP_ACKPACKETS, plain (8 bytes): acknowledgement number | highest
//       number sent; extended (40 bytes): the same | 40 uint16 | 0 uint16 |
//       acknowledgement sequence number | 24 uint16 | 0 uint16 | mean
//       round-trip time (us) | its deviation (us) | receive rate (datagrams/s)
//       | free send cache (bytes) | bandwidth (bytes/s), each uint32
//   115 CMD_UDP_ACK2 (4 bytes): an extended acknowledgement's sequence number
//   113 CMD_UDP_FLUSHSENDBUFFER: 12 uint16 | serialized size uint16 (sum of
//       4 + frame size) | count k uint32 | last flag (1 byte) | 3 zero bytes |
//       k packet numbers uint32 | the k frames back to back

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace oxtest::peers {

using WireOctets = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kWireUdpFirstPart = 0x01;
inline constexpr std::uint8_t kWireUdpLastPart = 0x02;
inline constexpr std::uint8_t kWireUdpUnnumbered = 0x04;
inline constexpr std::uint8_t kWireUdpNumbered = 0x08;
inline constexpr std::uint8_t kWireUdpProbeStart = 0x10;
inline constexpr std::uint8_t kWireUdpProbeSecond = 0x20;

inline constexpr std::uint16_t kWireUdpResendPackets = 110;
inline constexpr std::uint16_t kWireUdpAckPackets = 111;
inline constexpr std::uint16_t kWireUdpProtected = 112;
inline constexpr std::uint16_t kWireUdpFlushSendBuffer = 113;
inline constexpr std::uint16_t kWireUdpAck2 = 115;

struct WireUdpHeader {
  std::uint32_t packetNumber = 0;
  std::uint32_t ackNumber = 0;
  std::uint16_t connectionNumber = 0;
  std::uint8_t flags = kWireUdpFirstPart | kWireUdpLastPart;
};

// Datagrams out: `frame` is a whole V1 frame (WireFrameV1).
WireOctets WireLegacyDatagram(std::uint16_t connectionNumber, const WireOctets& frame);
WireOctets WirePlcDatagram(const WireUdpHeader& header, const WireOctets& frame);
WireOctets WireProtectedDatagram(const WireUdpHeader& header, std::uint32_t protectionNumber, const WireOctets& innerFrame);

// A datagram in: its header, and the command it carries with the body as
// the sender meant it (rotated back where the type travels rotated). A
// protected datagram gives its protection number and its inner command.
struct WireUdpDatagram {
  bool legacy = false;
  WireUdpHeader header;
  std::optional<std::uint32_t> protectionNumber;
  std::uint8_t type = 0;
  WireOctets body;
};
// None when the bytes hold no header and one whole frame.
std::optional<WireUdpDatagram> ReadWireLegacyDatagram(const WireOctets& datagram);
std::optional<WireUdpDatagram> ReadWirePlcDatagram(const WireOctets& datagram);

// Control bodies.
using WireRange = std::pair<std::uint32_t, std::uint32_t>;
WireOctets WireResendSingleBody(std::uint32_t first, std::uint32_t last);
WireOctets WireResendBatchBody(const std::vector<WireRange>& ranges);
// Either form; none when the body is neither.
std::optional<std::vector<WireRange>> ReadWireResendBody(const WireOctets& body);

struct WireAck {
  std::uint32_t ackNumber = 0;
  std::uint32_t highestSent = 0;
  // The extended form's fields.
  bool extended = false;
  std::uint32_t sequence = 0;
  std::uint32_t roundTrip = 0;
  std::uint32_t roundTripDeviation = 0;
  std::uint32_t receiveRate = 0;
  std::uint32_t freeSendCache = 0;
  std::uint32_t bandwidth = 0;
};
// 8 bytes, or 40 when extended.
WireOctets WireAckBody(const WireAck& ack);
std::optional<WireAck> ReadWireAckBody(const WireOctets& body);
WireOctets WireAck2Body(std::uint32_t sequence);
std::optional<std::uint32_t> ReadWireAck2Body(const WireOctets& body);

struct WireFlush {
  bool last = false;
  // Each datagram's packet number and its frame.
  std::vector<std::pair<std::uint32_t, WireOctets>> datagrams;
};
WireOctets WireFlushBody(const WireFlush& flush);
std::optional<WireFlush> ReadWireFlushBody(const WireOctets& body);

}  // namespace oxtest::peers
