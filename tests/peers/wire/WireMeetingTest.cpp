/*
 * Checks the kit's meeting code against the device's own builders and parsers, so that the two
 * independent implementations vouch for each other. Commands are built on both sides and compared
 * byte for byte, then bodies written by one side are read by the other. Malformed input must come
 * back as nullopt. The tests use fixed inputs and do not depend on the order they run in.
 */
#include "tests/peers/wire/WireFrames.h"
#include "tests/peers/wire/WireMeeting.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCmdDataStream.h"
#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "transport/streams/MeetingStreamCommands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::wire_meeting_test {
namespace {

using namespace oxtest::peers;
using oxhelper::ParticipantIdentifier;

const ParticipantIdentifier kA(0x01020304, 123456789);
const ParticipantIdentifier kB(0x0A0B0C0D, 987654321);
// These must hold the same numbers as kA and kB, since the tests compare results across the two
// types. The four bytes of each session differ, so a swapped byte order shows up.
const WireParticipant kWireA{0x01020304, 123456789};
const WireParticipant kWireB{0x0A0B0C0D, 987654321};

// Copies the bytes out, because DeviceBody passes a temporary command that is gone once the call
// ends.
std::vector<std::uint8_t> Body(const oxhelper::CCommand& command) {
  return std::vector<std::uint8_t>(command.GetData(), command.GetData() + command.GetLength());
}

// The device's command in a body of carrier command 57.
std::vector<std::uint8_t> DeviceBody(oxhelper::BCommand command) {
  return Body(oxasiolib::MakeMeetingControlCommand(command));
}

// Byte equality covers more than the values: the order of the parameters and the added parameter 6
// must agree too. Fields set on neither side, such as cached, check that the defaults match.
TEST(WireMeetingTest, TheKitWritesTheStreamCommandsAsTheDeviceDoes) {
  oxhelper::DataStream descriptor;
  descriptor.m_sourceParticipant = kA;
  descriptor.m_streamId = 7;
  descriptor.m_streamType = 15;
  descriptor.m_priority = 64;
  descriptor.m_autoSubscribe = true;
  descriptor.m_bucket = true;
  descriptor.m_opaqueValue = 0x01000000;
  descriptor.m_features = 3;
  WireStreamDescriptor wire;
  wire.streamId = 7;
  wire.source = kWireA;
  wire.type = 15;
  wire.priority = 64;
  wire.autoSubscribe = true;
  wire.bucket = true;
  wire.opaque = 0x01000000;
  wire.features = 3;

  // The device's subscribe builder takes two participants, while the kit's takes one and writes it
  // as Source. The cases pass the second as empty and as equal to the first, and both must give
  // the kit's form.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> device;
    std::vector<std::uint8_t> kit;
  } cases[] = {
      {"register", DeviceBody(oxasiolib::MakeRegisterStreamCommand(descriptor)),
       WireMeetingControlBody(WireRegisterStream(wire))},
      {"close", DeviceBody(oxasiolib::MakeCloseStreamCommand(kA, 7)), WireMeetingControlBody(WireCloseStream(kWireA, 7))},
      {"subscribe", DeviceBody(oxasiolib::MakeSubscribeStreamCommand(7, kA, {}, true)),
       WireMeetingControlBody(WireSubscribeStream(7, kWireA, true))},
      {"unsubscribe", DeviceBody(oxasiolib::MakeSubscribeStreamCommand(7, kB, kB, false)),
       WireMeetingControlBody(WireSubscribeStream(7, kWireB, false))},
      {"restart cached", DeviceBody(oxasiolib::MakeRestartCachedStreamCommand(7)),
       WireMeetingControlBody(WireRestartCachedStream(7))},
      {"reset cached", DeviceBody(oxasiolib::MakeResetCachedStreamCommand(7)),
       WireMeetingControlBody(WireResetCachedStream(7))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as hex text so that a failure prints readable bytes.
    EXPECT_EQ(WireHex(c.kit), WireHex(c.device));
  }
}

TEST(WireMeetingTest, TheKitReadsWhatTheDeviceSends) {
  // Two different participants are needed here: the first must arrive as Destination and the
  // second as Source, which equal ones could not show.
  oxhelper::BCommand notice = oxasiolib::MakeSubscribeStreamCommand(9, kA, kB, true);
  const auto read = ReadWireMeetingControlBody(DeviceBody(notice));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Class(), kWireMeetingClass);
  // Comparing the optional with true fails for an absent parameter as well as for a false one.
  EXPECT_EQ(WireGetBool(*read, kWireMeetingFromControl), true);
  const auto subscription = ReadWireSubscribeStream(*read);
  ASSERT_TRUE(subscription.has_value());
  EXPECT_EQ(subscription->streamId, 9u);
  EXPECT_EQ(subscription->destination, kWireA);
  EXPECT_EQ(subscription->source, kWireB);
  EXPECT_TRUE(subscription->subscribed);
  EXPECT_FALSE(subscription->synchronisation);
  EXPECT_EQ(WireMeetingErrorOf(*read), 0);

  WireBCommand replay = WireSubscribeStream(9, kWireA, true);
  // Has to be set before the body is made, because WireMeetingControlBody decides about parameter
  // 6 from it.
  WireSetBool(replay, kWireMeetingSynchronisation, true);
  const auto body = WireMeetingControlBody(replay);
  EXPECT_FALSE(ReadWireMeetingControlBody(body)->params.count(kWireMeetingFromControl)) << "a replay gets no 6";

  oxhelper::BCommand device;
  device.Deserialize(body.data(), body.size());
  EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(device, 1), kA) << "the device reads the kit's participants";

  EXPECT_FALSE(ReadWireMeetingControlBody({0x03, 0x01, 0x03, 0x04, 0x00}).has_value());
  WireBCommand shortSource = WireSubscribeStream(9, kWireA, true);
  // Leaves 7 of the 8 bytes, so the exact size lookup finds no Source and the whole read fails.
  shortSource.params[kWireMeetingSource].pop_back();
  EXPECT_FALSE(ReadWireSubscribeStream(shortSource).has_value());
}

// Takes each of the four types through the full path: the kit writes the body, the device's view
// reads it, and the kit reads it back.
TEST(WireMeetingTest, DataStreamBodiesAreReadByTheDeviceAndBackByTheKit) {
  const std::vector<std::uint8_t> payload{0x10, 0x20, 0x30, 0x40, 0x50};
  struct Case {
    std::uint16_t type;
    std::size_t headerSize;
    bool bucket;
    bool layered;
  } cases[] = {{107, 12, false, false}, {116, 20, true, false}, {118, 16, false, true}, {119, 24, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    WireDataStreamHeader header;
    header.flags = 0x0102;
    header.packetNumber = 0x11223344;
    header.streamId = 14;
    // Fields the type does not carry stay 0, because the reader leaves them 0 and the whole header
    // is compared at the end.
    if (c.bucket) {
      header.bucketId = 5;
      header.bucketSequence = 0x0A0B0C0D;
    }
    // Marks 2 of the 5 payload bytes as attached. The payload expected below is still all 5, since
    // the attached part is counted inside it.
    if (c.layered) header.attachedLength = 2;
    const auto body = WireDataStreamBody(c.type, header, payload);
    ASSERT_EQ(body.size(), c.headerSize + payload.size());
    EXPECT_EQ(WireDataStreamHeaderSize(c.type), c.headerSize);

    const oxhelper::CCommand command(c.type, body.data(), static_cast<std::uint32_t>(body.size()));
    const oxhelper::CCmdDataStream view(command);
    EXPECT_EQ(view.GetHeaderLength(), c.headerSize);
    EXPECT_EQ(view.GetFlags(), 0x0102);
    EXPECT_EQ(view.GetPacketNumber(), 0x11223344u);
    EXPECT_EQ(view.GetStreamId(), 14u);
    // The view's optional value is the bucket id, so it must be empty for the types without bucket
    // fields.
    EXPECT_EQ(view.GetOptionalValue(), c.bucket ? std::optional<std::uint32_t>(5) : std::nullopt);
    if (c.bucket) EXPECT_EQ(view.GetSequenceNumber(), 0x0A0B0C0Du);
    EXPECT_EQ(view.GetAttachedDataLength(), c.layered ? 2u : 0u);
    EXPECT_EQ(std::vector<std::uint8_t>(view.GetPayload().begin(), view.GetPayload().end()), payload);

    const auto packet = ReadWireDataStreamBody(c.type, body);
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->header, header);
    EXPECT_EQ(packet->headerLength, c.headerSize);
    EXPECT_EQ(packet->payload, payload);
  }
}

TEST(WireMeetingTest, MalformedDataStreamBodiesAreRefused) {
  // The last initializer is the attached length. It equals the 3 payload bytes, the largest value
  // accepted, and the body is 16 + 3 = 19 bytes long.
  const auto good = WireDataStreamBody(118, WireDataStreamHeader{0, 1, 2, 0, 0, 3}, {1, 2, 3});
  // Proves the starting body is accepted, so each refusal below comes from the one thing changed.
  ASSERT_TRUE(ReadWireDataStreamBody(118, good).has_value());
  // Patches only the two length bytes, low byte first, in a copy of the good body.
  auto withHeaderLength = [&](std::uint16_t length) {
    auto body = good;
    body[0] = static_cast<std::uint8_t>(length);
    body[1] = static_cast<std::uint8_t>(length >> 8);
    return body;
  };
  // The lengths sit just past the limits: 15 against the fixed 16, 20 against a 19-byte body, and
  // 4 attached bytes against a payload of 3.
  struct Case {
    const char* name;
    std::uint16_t type;
    std::vector<std::uint8_t> body;
  } cases[] = {
      {"another type", 57, good},
      {"shorter than the fixed header", 118, {good.begin(), good.begin() + 15}},
      {"header length below the fixed size", 118, withHeaderLength(15)},
      {"header length past the body", 118, withHeaderLength(20)},
      {"attached length past the payload", 118, WireDataStreamBody(118, WireDataStreamHeader{0, 1, 2, 0, 0, 4}, {1, 2, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ReadWireDataStreamBody(c.type, c.body).has_value());
  }
  // The writer refuses an unknown type with an empty body, even when there is a payload.
  EXPECT_TRUE(WireDataStreamBody(57, {}, {1}).empty());
}

}  // namespace
}  // namespace oxtest::wire_meeting_test
