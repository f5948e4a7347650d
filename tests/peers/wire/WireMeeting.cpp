/*
 * Builds and reads the meeting commands and data-stream bodies the peers exchange, keeping no
 * state between calls. On the way out a builder fills a WireBCommand's parameters by id, and
 * WireMeetingControlBody then marks and serializes it. On the way in ReadWireMeetingControlBody
 * parses the body first, and the reader for the command then picks its parameters out. Data-stream
 * bodies skip WireBCommand and are laid out byte by byte, with WireDataStreamHeaderSize deciding
 * which types are accepted. A reader gives nullopt rather than a half-filled record when a
 * required part is missing or has the wrong size.
 */
#include "tests/peers/wire/WireMeeting.h"

#include <utility>

namespace oxtest::peers {
namespace {

// Appends the low `bytes` bytes, least significant first, so 0x0102 in 2 bytes becomes 02 01.
// Higher bits are dropped silently, and `bytes` must not exceed 8, the width of the value.
void MeetingPutLE(WireBytesT& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads without a bounds check, so callers must have proved that `bytes` bytes exist at p.
std::uint64_t MeetingGetLE(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  // The widening must come before the shift: a bare byte promotes to int, where a shift by 32 or
  // more is undefined.
  for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return value;
}

// A parameter of the wrong size is treated exactly like an absent one. The pointer leads into
// command.params, so it holds only while the command lives and that entry stays unchanged.
const WireBytesT* MeetingParam(const WireBCommand& command, std::uint8_t id, std::size_t size) {
  auto it = command.params.find(id);
  if (it == command.params.end() || it->second.size() != size) return nullptr;
  return &it->second;
}

// Replaces the parameter if the id is already set.
void MeetingSetBytes(WireBCommand& command, std::uint8_t id, std::uint64_t value, int bytes) {
  WireBytesT out;
  MeetingPutLE(out, value, bytes);
  command.params[id] = std::move(out);
}

std::optional<std::uint64_t> MeetingGetBytes(const WireBCommand& command, std::uint8_t id, int bytes) {
  const WireBytesT* value = MeetingParam(command, id, static_cast<std::size_t>(bytes));
  if (!value) return std::nullopt;
  return MeetingGetLE(value->data(), bytes);
}

}  // namespace

void WireSetParticipant(WireBCommand& command, std::uint8_t id, WireParticipant participant) {
  // The session takes the low half and is therefore written first: session 1 with client 2 travels
  // as 01 00 00 00 02 00 00 00. The client is widened before the shift because shifting a 32-bit
  // value by 32 is undefined.
  MeetingSetBytes(command, id, participant.session | (static_cast<std::uint64_t>(participant.client) << 32), 8);
}

std::optional<WireParticipant> WireGetParticipant(const WireBCommand& command, std::uint8_t id) {
  const auto value = MeetingGetBytes(command, id, 8);
  if (!value) return std::nullopt;
  return WireParticipant{static_cast<std::uint32_t>(*value), static_cast<std::uint32_t>(*value >> 32)};
}

void WireSetBool(WireBCommand& command, std::uint8_t id, bool value) {
  command.params[id] = {static_cast<std::uint8_t>(value ? 1 : 0)};
}

std::optional<bool> WireGetBool(const WireBCommand& command, std::uint8_t id) {
  const WireBytesT* value = MeetingParam(command, id, 1);
  if (!value) return std::nullopt;
  return (*value)[0] != 0;
}

WireBCommand WireRegisterStream(const WireStreamDescriptor& d) {
  WireBCommand command(kWireMeetingRegisterStream, kWireMeetingClass);
  command.SetUInt(kWireMeetingStreamId, d.streamId);
  WireSetParticipant(command, kWireMeetingSource, d.source);
  // A signed type goes out as its two's complement bits and is cast back by the reader, so
  // negative values survive the round trip. The same holds for the 64-bit features below.
  command.SetUInt(100, static_cast<std::uint32_t>(d.type));
  MeetingSetBytes(command, 101, d.priority, 1);
  WireSetBool(command, 102, d.autoSubscribe);
  WireSetBool(command, 103, d.attribute);
  WireSetBool(command, 104, d.privateStream);
  command.SetUInt(105, d.opaque);
  WireSetBool(command, 106, d.cached);
  MeetingSetBytes(command, 107, static_cast<std::uint64_t>(d.features), 8);
  WireSetBool(command, 110, d.bucket);
  WireSetBool(command, 112, d.doubleLayered);
  command.SetUInt(kWireMeetingError, 0);
  return command;
}

// Looks at neither the command type nor the Error parameter, so the caller decides beforehand that
// this is a register command.
std::optional<WireStreamDescriptor> ReadWireRegisterStream(const WireBCommand& command) {
  const auto id = command.GetUInt(kWireMeetingStreamId);
  const auto source = WireGetParticipant(command, kWireMeetingSource);
  const auto type = command.GetUInt(100);
  const auto priority = MeetingGetBytes(command, 101, 1);
  const auto autoSubscribe = WireGetBool(command, 102);
  const auto attribute = WireGetBool(command, 103);
  const auto privateStream = WireGetBool(command, 104);
  const auto opaque = command.GetUInt(105);
  const auto cached = WireGetBool(command, 106);
  const auto features = MeetingGetBytes(command, 107, 8);
  const auto bucket = WireGetBool(command, 110);
  const auto doubleLayered = WireGetBool(command, 112);
  // This tests presence, not value: a stream id of 0 or a flag that is false still passes.
  if (!id || !source || !type || !priority || !autoSubscribe || !attribute || !privateStream || !opaque || !cached ||
      !features || !bucket || !doubleLayered) {
    return std::nullopt;
  }
  WireStreamDescriptor d;
  d.streamId = *id;
  d.source = *source;
  d.type = static_cast<std::int32_t>(*type);
  d.priority = static_cast<std::uint8_t>(*priority);
  d.autoSubscribe = *autoSubscribe;
  d.attribute = *attribute;
  d.privateStream = *privateStream;
  d.opaque = *opaque;
  d.cached = *cached;
  d.features = static_cast<std::int64_t>(*features);
  d.bucket = *bucket;
  d.doubleLayered = *doubleLayered;
  return d;
}

WireBCommand WireCloseStream(WireParticipant source, std::uint32_t streamId) {
  WireBCommand command(kWireMeetingCloseStream, kWireMeetingClass);
  WireSetParticipant(command, kWireMeetingSource, source);
  command.SetUInt(kWireMeetingStreamId, streamId);
  command.SetUInt(kWireMeetingError, 0);
  return command;
}

WireBCommand WireSubscribeStream(std::uint32_t streamId, WireParticipant subscriber, bool subscribed) {
  WireBCommand command(kWireMeetingSubscribeStream, kWireMeetingClass);
  command.SetUInt(kWireMeetingStreamId, streamId);
  command.SetUInt(kWireMeetingError, 0);
  WireSetParticipant(command, kWireMeetingSource, subscriber);
  WireSetBool(command, kWireMeetingFlag, subscribed);
  return command;
}

WireBCommand WireRestartCachedStream(std::uint32_t streamId) {
  WireBCommand command(kWireMeetingRestartCachedStream, kWireMeetingClass);
  WireSetBool(command, kWireMeetingFlag, true);
  command.SetUInt(kWireMeetingError, 0);
  command.SetUInt(kWireMeetingStreamId, streamId);
  return command;
}

WireBCommand WireResetCachedStream(std::uint32_t streamId) {
  WireBCommand command(kWireMeetingResetCachedStream, kWireMeetingClass);
  command.SetUInt(kWireMeetingStreamId, streamId);
  command.SetUInt(kWireMeetingError, 0);
  return command;
}

std::optional<WireSubscription> ReadWireSubscribeStream(const WireBCommand& command) {
  // Parameter ids are reused between commands: 100 is the stream type in a register command and
  // the subscribed flag here. The type must be settled before the parameters mean anything.
  if (command.type != kWireMeetingSubscribeStream) return std::nullopt;
  const auto id = command.GetUInt(kWireMeetingStreamId);
  const auto source = WireGetParticipant(command, kWireMeetingSource);
  const auto subscribed = WireGetBool(command, kWireMeetingFlag);
  if (!id || !source || !subscribed) return std::nullopt;
  WireSubscription subscription;
  subscription.streamId = *id;
  subscription.source = *source;
  // Destination is optional, and one that is not exactly 8 bytes reads as absent instead of
  // failing the command.
  subscription.destination = WireGetParticipant(command, kWireMeetingDestination);
  subscription.subscribed = *subscribed;
  subscription.synchronisation = WireGetBool(command, kWireMeetingSynchronisation).value_or(false);
  return subscription;
}

// A result of 0 means the parameter was there and held 0; only nullopt means that no error could
// be read.
std::optional<std::int32_t> WireMeetingErrorOf(const WireBCommand& command) {
  const auto value = command.GetUInt(kWireMeetingError);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// Takes the command by value, so the mark goes onto a copy and the caller's command can be reused
// unmarked.
WireBytesT WireMeetingControlBody(WireBCommand command) {
  // A Synchronisation parameter that is missing, false or of the wrong size all lead to the mark
  // being added. When it is true, a mark already in the command is left as it is.
  if (!WireGetBool(command, kWireMeetingSynchronisation).value_or(false)) {
    WireSetBool(command, kWireMeetingFromControl, true);
  }
  return command.Serialize();
}

std::optional<WireBCommand> ReadWireMeetingControlBody(const WireBytesT& body) { return WireBCommand::Parse(body); }

// The bucket fields add 8 bytes to the basic 12 and the attached length adds 4, which gives 12 + 8
// + 4 = 24 for the type with both. The 0 doubles as the answer to "is this a data-stream type",
// which the writer and the reader both rely on.
std::size_t WireDataStreamHeaderSize(std::uint16_t type) {
  switch (type) {
    case kWireDataStream: return 12;
    case kWireDataBucketStream: return 20;
    case kWireDataStreamDoubleLayered: return 16;
    case kWireDataBucketStreamDoubleLayered: return 24;
    default: return 0;
  }
}

WireBytesT WireDataStreamBody(std::uint16_t type, const WireDataStreamHeader& header, const WireBytesT& payload) {
  const std::size_t size = WireDataStreamHeaderSize(type);
  if (size == 0) return {};
  const bool bucket = type == kWireDataBucketStream || type == kWireDataBucketStreamDoubleLayered;
  const bool layered = type == kWireDataStreamDoubleLayered || type == kWireDataBucketStreamDoubleLayered;
  WireBytesT body;
  MeetingPutLE(body, size, 2);
  MeetingPutLE(body, header.flags, 2);
  MeetingPutLE(body, header.packetNumber, 4);
  MeetingPutLE(body, header.streamId, 4);
  if (bucket) {
    MeetingPutLE(body, header.bucketId, 4);
    MeetingPutLE(body, header.bucketSequence, 4);
  }
  // Comes after the bucket fields, so it is the last 4 bytes of the fixed header: offset 12 for
  // type 118 and 20 for type 119. The value is written as given, without comparing it to the
  // payload.
  if (layered) MeetingPutLE(body, header.attachedLength, 4);
  body.insert(body.end(), payload.begin(), payload.end());
  return body;
}

// Leaves all checking to ReadWireDataStreamHeader, which guarantees that headerLength lies within
// the body. The payload starts at that length and not at the fixed size, so extra header bytes are
// skipped.
std::optional<WireDataStreamPacket> ReadWireDataStreamBody(std::uint16_t type, const WireBytesT& body) {
  std::optional<WireDataStreamPacket> packet = ReadWireDataStreamHeader(type, body);
  if (packet) packet->payload.assign(body.begin() + packet->headerLength, body.end());
  return packet;
}

std::optional<WireDataStreamPacket> ReadWireDataStreamHeader(std::uint16_t type, const WireBytesT& body) {
  const std::size_t size = WireDataStreamHeaderSize(type);
  // Must precede the reads below, which take the fixed fields without further bounds checks.
  if (size == 0 || body.size() < size) return std::nullopt;
  const bool bucket = type == kWireDataBucketStream || type == kWireDataBucketStreamDoubleLayered;
  const bool layered = type == kWireDataStreamDoubleLayered || type == kWireDataBucketStreamDoubleLayered;
  WireDataStreamPacket packet;
  packet.headerLength = static_cast<std::uint16_t>(MeetingGetLE(body.data(), 2));
  // The upper bound also keeps the subtraction in the attached length check from wrapping below
  // zero.
  if (packet.headerLength < size || packet.headerLength > body.size()) return std::nullopt;
  packet.header.flags = static_cast<std::uint16_t>(MeetingGetLE(body.data() + 2, 2));
  packet.header.packetNumber = static_cast<std::uint32_t>(MeetingGetLE(body.data() + 4, 4));
  packet.header.streamId = static_cast<std::uint32_t>(MeetingGetLE(body.data() + 8, 4));
  if (bucket) {
    packet.header.bucketId = static_cast<std::uint32_t>(MeetingGetLE(body.data() + 12, 4));
    packet.header.bucketSequence = static_cast<std::uint32_t>(MeetingGetLE(body.data() + 16, 4));
  }
  if (layered) packet.header.attachedLength = static_cast<std::uint32_t>(MeetingGetLE(body.data() + size - 4, 4));
  // A 19-byte body of type 118 with header length 16 has 3 payload bytes, so an attached length of
  // 3 passes and 4 is refused. Types without the field keep 0 and pass.
  if (packet.header.attachedLength > body.size() - packet.headerLength) return std::nullopt;
  return packet;
}

WireBytesT WireBucketStreamAckBody(const WireBucketStreamAck& ack) {
  WireBytesT body;
  MeetingPutLE(body, ack.packetNumber, 4);
  MeetingPutLE(body, ack.streamId, 4);
  MeetingPutLE(body, ack.durationMicroseconds, 4);
  return body;
}

std::optional<WireBucketStreamAck> ReadWireBucketStreamAck(const WireBytesT& body) {
  if (body.size() < 12) return std::nullopt;
  // The values are matched to the fields by position, so this order must follow the declaration
  // order in WireBucketStreamAck.
  return WireBucketStreamAck{static_cast<std::uint32_t>(MeetingGetLE(body.data(), 4)),
                             static_cast<std::uint32_t>(MeetingGetLE(body.data() + 4, 4)),
                             static_cast<std::uint32_t>(MeetingGetLE(body.data() + 8, 4))};
}

}  // namespace oxtest::peers
