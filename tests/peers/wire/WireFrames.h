#pragma once
// Carrier-command frames as the bytes on the wire, written by the peers with
// their own small code (never the product's header writers), so that a fault
// in the product's framing is not mirrored on the peer's side:
//
//   V1: 17 24 | type (1 byte) | body length (uint16 LE) | body
//   V2: 11 30 | type (uint16 LE) | body length (uint32 LE) | command number
//       (uint32 LE) | acknowledgement number (uint32 LE) | flags (uint32 LE)
//       | header size 24 (uint32 LE) | body
//
// Bodies travel rotated right by one bit (BitScramble) except those of the
// types 46, 71, 72, 92, 99, 106, 107 and 116-119. Frames are read back with
// oxtest::FrameReader.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::peers {

// V2 header flags: the frame carries a command number / an acknowledgement number.
inline constexpr std::uint32_t kWireFlagNumbered = 1;
inline constexpr std::uint32_t kWireFlagAcknowledges = 2;

// Whether the body of a frame of this type travels rotated.
bool IsRotatedOnWire(std::uint16_t type);

std::vector<std::uint8_t> WireFrameV1(std::uint8_t type, const std::vector<std::uint8_t>& body = {});
// The headers alone, written at `out` (5 and 24 bytes); their sizes. A
// sender that keeps the body apart (written after its header in one
// gathered write) rotates it where it lies (WireRotateBody).
inline constexpr std::size_t kWireHeaderV1Size = 5;
inline constexpr std::size_t kWireHeaderV2Size = 24;
std::size_t WireHeaderV1(std::uint8_t* out, std::uint8_t type, std::size_t bodySize);
std::size_t WireHeaderV2(std::uint8_t* out, std::uint16_t type, std::size_t bodySize, std::uint32_t commandNumber,
                         std::uint32_t ackNumber, std::uint32_t flags);
// Rotates the body of a frame of the type as it travels, in place (nothing for a type that travels as it is).
void WireRotateBody(std::uint16_t type, std::vector<std::uint8_t>& body);
std::vector<std::uint8_t> WireFrameV2(std::uint16_t type, const std::vector<std::uint8_t>& body = {},
                                      std::uint32_t commandNumber = 0, std::uint32_t ackNumber = 0,
                                      std::uint32_t flags = kWireFlagAcknowledges);

// Command types the peers build bodies for, and their bodies (before the rotation):
// CMD_RECONNECT_TO_SESSION [uint16 8][uint16 key][uint32 session id], its
// answer [uint16 4][uint16 result: 1 resumed, 2 refused].
inline constexpr std::uint16_t kWireReconnectToSession = 55;
inline constexpr std::uint16_t kWireReconnectAnswer = 56;
inline constexpr std::uint16_t kWireAck = 63;
std::vector<std::uint8_t> WireReconnectToSessionBody(std::uint32_t sessionId, std::uint16_t key);
std::vector<std::uint8_t> WireReconnectAnswerBody(std::uint16_t result);
// CMD_IDENTIFY: eight little-endian 32-bit words [client id][client value 1]
// [client value 2][major][minor][flags][feature word 1][feature word 2]. A V1
// peer leaves flag 0x4 (it speaks V2 frames) out; a V2 peer announces it.
inline constexpr std::uint16_t kWireIdentify = 10;
inline constexpr std::uint32_t kWireIdentifyFlagV2 = 0x4;
struct WireIdentify {
  std::uint32_t clientId = 0;
  std::uint32_t clientValue1 = 0;
  std::uint32_t clientValue2 = 0;
  std::uint32_t major = 2;
  std::uint32_t minor = 41;
  std::uint32_t flags = 0;
  std::uint32_t features1 = 0;
  std::uint32_t features2 = 0;
};
std::vector<std::uint8_t> WireIdentifyBody(const WireIdentify& identify);
// The record of a body of at least 32 bytes; none when shorter.
std::optional<WireIdentify> ReadWireIdentify(const std::vector<std::uint8_t>& body);
// CMD_SESSIONID [uint16 8][uint16 key][uint32 number]: the reconnect identifier a device hands out.
inline constexpr std::uint16_t kWireSessionId = 54;
struct WireSessionId {
  std::uint32_t number = 0;
  std::uint16_t key = 0;
};
// The identifier of a body of at least 8 bytes whose first field is 8; none otherwise.
std::optional<WireSessionId> ReadWireSessionIdBody(const std::vector<std::uint8_t>& body);
// "11 30 05 00" for the bytes; for logs and assertion messages.
std::string WireHex(const std::vector<std::uint8_t>& bytes);
// The bytes of a text of hexadecimal pairs; spaces are skipped.
std::vector<std::uint8_t> WireBytes(const std::string& hex);

}  // namespace oxtest::peers
