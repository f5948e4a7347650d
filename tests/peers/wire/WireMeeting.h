#pragma once
// A partner's side of the meeting streams, with the kit's own code over
// WireBCommand (never the product's builders or views):
//
//   meeting commands: parameter commands of class 6 in the bodies of carrier
//   command 57 (CMD_MEETING_CONTROL). Common parameters: 1 Source and
//   2 Destination (8 bytes: session number, then client number, each uint32
//   LE), 3 StreamID (uint32), 4 Error (int32), 5 Synchronisation and
//   6 FromMeetingControl (1 byte each). A command goes into a body with 6 = 1
//   added unless its 5 is 1.
//
//     1 register stream   3, 1, 100 type (int32), 101 priority (1 byte),
//                         102 auto-subscribe, 103 attribute, 104 private,
//                         105 opaque (4 bytes), 106 cached, 107 features
//                         (int64), 110 bucket, 112 double-layered, 4
//     2 close stream      1, 3, 4
//     3 subscribe stream  3, 4, 1 (and 2), 100 subscribed
//    10 restart cached    100 = 1, 4, 3
//    14 reset cached      3, 4
//
//   data-stream bodies (carrier commands 107, 116, 118, 119; never rotated):
//   header length (uint16) | flags (uint16) | packet number (uint32) | stream
//   id (uint32) | 116/119: bucket id (uint32), bucket sequence number
//   (uint32) | 118/119: attached length (uint32) | the payload from the header
//   length on, its first `attached length` bytes the attached part. Fixed
//   header sizes 12, 20, 16, 24.
//
//   bucket acknowledgement (carrier command 117, never rotated), which the
//   receiver of a bucket stream sends for each bucket: packet number of the
//   bucket's last command | stream id | the receiver's duration in us, each
//   uint32 LE; 12 bytes (a longer body is read by its first 12).

#include "tests/peers/wire/WireBCommand.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace oxtest::peers {

inline constexpr std::uint16_t kWireMeetingControl = 57;
inline constexpr std::uint8_t kWireMeetingClass = 6;

inline constexpr std::uint8_t kWireMeetingRegisterStream = 1;
inline constexpr std::uint8_t kWireMeetingCloseStream = 2;
inline constexpr std::uint8_t kWireMeetingSubscribeStream = 3;
inline constexpr std::uint8_t kWireMeetingRestartCachedStream = 10;
inline constexpr std::uint8_t kWireMeetingResetCachedStream = 14;

inline constexpr std::uint8_t kWireMeetingSource = 1;
inline constexpr std::uint8_t kWireMeetingDestination = 2;
inline constexpr std::uint8_t kWireMeetingStreamId = 3;
inline constexpr std::uint8_t kWireMeetingError = 4;
inline constexpr std::uint8_t kWireMeetingSynchronisation = 5;
inline constexpr std::uint8_t kWireMeetingFromControl = 6;
inline constexpr std::uint8_t kWireMeetingFlag = 100;

struct WireParticipant {
  std::uint32_t session = 0;
  std::uint32_t client = 0;
  bool operator==(const WireParticipant&) const = default;
  bool IsZero() const { return session == 0 && client == 0; }
};

// Typed parameters of the meeting commands.
void WireSetParticipant(WireBCommand& command, std::uint8_t id, WireParticipant participant);
// The participant when the parameter is exactly 8 bytes.
std::optional<WireParticipant> WireGetParticipant(const WireBCommand& command, std::uint8_t id);
void WireSetBool(WireBCommand& command, std::uint8_t id, bool value);
// The value when the parameter is exactly 1 byte (any non-zero byte is true).
std::optional<bool> WireGetBool(const WireBCommand& command, std::uint8_t id);

struct WireStreamDescriptor {
  std::uint32_t streamId = 0;
  WireParticipant source;
  std::int32_t type = 0;
  std::uint8_t priority = 128;
  bool autoSubscribe = false;
  bool attribute = false;
  bool privateStream = false;
  std::uint32_t opaque = 0;
  bool cached = false;
  std::int64_t features = 0;
  bool bucket = false;
  bool doubleLayered = false;
  bool operator==(const WireStreamDescriptor&) const = default;
};

WireBCommand WireRegisterStream(const WireStreamDescriptor& descriptor);
// The descriptor of a register command; none when a descriptor parameter is
// missing or of another size.
std::optional<WireStreamDescriptor> ReadWireRegisterStream(const WireBCommand& command);

WireBCommand WireCloseStream(WireParticipant source, std::uint32_t streamId);
// Subscribing (or unsubscribing) oneself: Source = the subscriber.
WireBCommand WireSubscribeStream(std::uint32_t streamId, WireParticipant subscriber, bool subscribed);
WireBCommand WireRestartCachedStream(std::uint32_t streamId);
WireBCommand WireResetCachedStream(std::uint32_t streamId);

// What a subscribe-stream command says: who (Destination when present, else
// Source) is or is no longer subscribed, and on whose behalf (Source).
struct WireSubscription {
  std::uint32_t streamId = 0;
  WireParticipant source;
  std::optional<WireParticipant> destination;
  bool subscribed = false;
  bool synchronisation = false;
};
std::optional<WireSubscription> ReadWireSubscribeStream(const WireBCommand& command);

// The Error parameter (int32); none when absent or not 4 bytes.
std::optional<std::int32_t> WireMeetingErrorOf(const WireBCommand& command);

// The body of a carrier command 57: the command with 6 = 1 unless its 5 is 1.
WireBytesT WireMeetingControlBody(WireBCommand command);
// The command of a body that is exactly one parameter command.
std::optional<WireBCommand> ReadWireMeetingControlBody(const WireBytesT& body);

inline constexpr std::uint16_t kWireDataStream = 107;
inline constexpr std::uint16_t kWireDataBucketStream = 116;
inline constexpr std::uint16_t kWireDataStreamDoubleLayered = 118;
inline constexpr std::uint16_t kWireDataBucketStreamDoubleLayered = 119;

struct WireDataStreamHeader {
  std::uint16_t flags = 0;
  std::uint32_t packetNumber = 0;
  std::uint32_t streamId = 0;
  std::uint32_t bucketId = 0;        // 116, 119
  std::uint32_t bucketSequence = 0;  // 116, 119
  std::uint32_t attachedLength = 0;  // 118, 119
  bool operator==(const WireDataStreamHeader&) const = default;
};

// The fixed header size of a data-stream type; 0 for any other type.
std::size_t WireDataStreamHeaderSize(std::uint16_t type);
// A body of the type with its fixed header (header length = the fixed size)
// and the payload. Empty for another type.
WireBytesT WireDataStreamBody(std::uint16_t type, const WireDataStreamHeader& header, const WireBytesT& payload);

struct WireDataStreamPacket {
  WireDataStreamHeader header;
  std::uint16_t headerLength = 0;
  WireBytesT payload;
};
// The packet of a body; none for another type, a body shorter than the fixed
// header, a header length below the fixed size or past the body, or an
// attached length past the payload.
std::optional<WireDataStreamPacket> ReadWireDataStreamBody(std::uint16_t type, const WireBytesT& body);
// The same without the payload (left empty): a reader that keeps the body
// copies no bulk data a second time.
std::optional<WireDataStreamPacket> ReadWireDataStreamHeader(std::uint16_t type, const WireBytesT& body);

inline constexpr std::uint16_t kWireDataBucketStreamAck = 117;

struct WireBucketStreamAck {
  std::uint32_t packetNumber = 0;
  std::uint32_t streamId = 0;
  std::uint32_t durationMicroseconds = 0;
  bool operator==(const WireBucketStreamAck&) const = default;
};

WireBytesT WireBucketStreamAckBody(const WireBucketStreamAck& ack);
// The acknowledgement of a body of 12 bytes or more; none for a shorter one.
std::optional<WireBucketStreamAck> ReadWireBucketStreamAck(const WireBytesT& body);

}  // namespace oxtest::peers
