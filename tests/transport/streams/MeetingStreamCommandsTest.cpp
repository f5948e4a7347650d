/*
 * Checks the functions that build meeting stream commands and wrap them in a carrier command,
 * either against exact hex bodies or by reading the bytes back with the wire helpers under
 * tests/peers. A meeting control carrier adds parameter 6 to the caller's command unless parameter
 * 5 marks a replay of state, while an authentication carrier leaves the command alone. Many
 * expectations follow from that difference. The last tests cover error replies, which are built
 * from a request and sent through a recording sender.
 */
#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/DataStream.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/PlatformDescriptors.h"
#include "support/LogCapture.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/streams/MeetingStreamCommands.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::meeting_stream_commands_test {
namespace {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using namespace oxasiolib;
using namespace oxtest::peers;
using oxtest::transporttest::BodyBytes;
using oxtest::transporttest::BodyHex;
using oxtest::transporttest::RecordingRemoteSender;
using oxtest::transporttest::WireOf;

// In the hex strings kA appears as 04 03 02 01 15 CD 5B 07, each half with its low byte first,
// since 123456789 is 0x075BCD15.
const ParticipantIdentifier kA(0x01020304, 123456789);
const ParticipantIdentifier kB(0x0A0B0C0D, 987654321);

std::vector<std::uint8_t> CommandBytes(const BCommand& command) {
  // Serialize returns the length first and the owner of the buffer second; the named result keeps
  // the buffer alive while it is copied.
  const auto bytes = command.Serialize();
  return std::vector<std::uint8_t>(bytes.second.get(), bytes.second.get() + bytes.first);
}

std::string CommandHex(const BCommand& command) { return WireHex(CommandBytes(command)); }

TEST(MeetingStreamCommandsTest, SubscribeNoticeNamesTheSubscriberAndWhoActedForIt) {
  const std::string addressedToA =
      "03 06 01 08 00 00 00 04 03 02 01 15 CD 5B 07 03 04 00 00 00 0E 00 00 00 04 04 00 00 00 00 00 00 00 06 01 00 00 "
      "00 01 64 01 00 00 00 01 FE 01 00 00 00 06";
  struct Case {
    const char* name;
    ParticipantIdentifier b;
    // True when b is expected to be named separately: A then becomes the destination and b the
    // source. When false, the body must equal addressedToA exactly.
    bool destination;
  } cases[] = {
      {"B all zero", ParticipantIdentifier(), false},
      {"B equal to A", kA, false},
      {"B another participant", kB, true},
      {"B not all zero but invalid", ParticipantIdentifier(7, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A named variable, because wrapping it as meeting control changes it by adding parameter 6.
    BCommand notice = MakeSubscribeStreamCommand(14, kA, c.b, true);
    const oxhelper::CCommand carrier = MakeMeetingControlCommand(notice);
    EXPECT_EQ(carrier.GetCommandType(), 57);
    EXPECT_EQ(carrier.GetPriorityClass(), oxhelper::CCommand::kDefaultPriorityClass);
    EXPECT_EQ(carrier.GetFlags(), oxhelper::CCommand::kDefaultFlags);
    if (!c.destination) {
      EXPECT_EQ(BodyHex(carrier), addressedToA);
      continue;
    }
    const auto read = ReadWireMeetingControlBody(BodyBytes(carrier));
    ASSERT_TRUE(read.has_value());
    const auto subscription = ReadWireSubscribeStream(*read);
    ASSERT_TRUE(subscription.has_value());
    EXPECT_EQ(subscription->destination, WireOf(kA));
    EXPECT_EQ(subscription->source, WireOf(c.b));
    EXPECT_TRUE(subscription->subscribed);
  }
  BCommand unsubscribed = MakeSubscribeStreamCommand(14, kA, {}, false);
  // Parameter 100 must be present and false; a missing one would not compare equal to false.
  EXPECT_EQ(WireGetBool(*WireBCommand::Parse(BodyBytes(MakeMeetingControlCommand(unsubscribed))), 100), false);
}

// Parameter 5 suppresses parameter 6 only when it reads as true. The two-byte value {1, 0} does
// not count as a bool, so 6 is added just as when 5 is missing or 0.
TEST(MeetingStreamCommandsTest, FromMeetingControlIsAddedUnlessTheCommandReplaysState) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> synchronisation;  // empty: no parameter 5
    bool fromControl;
  } cases[] = {
      {"5 missing", {}, true},
      {"5 = 0", {0}, true},
      {"5 = 1", {1}, false},
      {"5 of two bytes reads as false", {1, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BCommand command = oxhelper::CreateMeetingBCommand(8);
    command.AddParamUInt(3, 1);
    if (!c.synchronisation.empty()) command.AddParam(5, c.synchronisation.data(), c.synchronisation.size());
    const oxhelper::CCommand carrier = MakeMeetingControlCommand(command);
    EXPECT_EQ(command.HasParam(6), c.fromControl) << "the caller's command is changed";
    const auto read = ReadWireMeetingControlBody(BodyBytes(carrier));
    ASSERT_TRUE(read.has_value());
    // For a replayed command, 6 must be absent altogether, not present with the value false.
    EXPECT_EQ(WireGetBool(*read, 6), c.fromControl ? std::optional<bool>(true) : std::nullopt);
    // Apart from the parameter 6 already added to the caller's command, the carrier neither gains
    // nor loses anything.
    EXPECT_EQ(read->params.size(), command.GetParams().size());
  }
}

TEST(MeetingStreamCommandsTest, ACommandLongerThanSixteenBitsTravelsWhole) {
  BCommand command = oxhelper::CreateMeetingBCommand(MeetingRegisterStream);
  std::vector<std::uint8_t> big(70000);
  // The values repeat only every 256 bytes, so moved or overwritten data would mostly show, and
  // the comparison of whole vectors catches a shortened one.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  command.AddParam(200, big.data(), big.size());
  const oxhelper::CCommand control = MakeMeetingControlCommand(command);
  // Measured after wrapping, when the command already includes parameter 6; a size taken
  // beforehand would be too small.
  ASSERT_EQ(control.GetLength(), command.GetSerializedSize());
  EXPECT_GT(control.GetLength(), 65535u);
  const auto read = ReadWireMeetingControlBody(BodyBytes(control));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->params.at(200), big);

  // Made second on purpose: the control wrapper has put 6 into the command, so both bodies must
  // match. In the opposite order the authentication body would lack it.
  const oxhelper::CCommand authentication = MakeMeetingAuthenticationCommand(command);
  EXPECT_EQ(authentication.GetCommandType(), 59);
  EXPECT_EQ(authentication.GetLength(), command.GetSerializedSize());
  EXPECT_EQ(BodyBytes(authentication), BodyBytes(control)) << "the command already holds 6";
}

TEST(MeetingStreamCommandsTest, AuthenticationCommandLeavesTheCommandUnchanged) {
  BCommand command(14);
  command.SetCommandClass(8);
  command.AddParamInt(100, 3);
  const oxhelper::CCommand carrier = MakeMeetingAuthenticationCommand(command);
  EXPECT_EQ(carrier.GetCommandType(), 59);
  // Type 14, then two parameters: 100 with the value 3, and the class 8 under id 254. Parameter 6
  // is not among them.
  EXPECT_EQ(BodyHex(carrier), "0E 02 64 04 00 00 00 03 00 00 00 FE 01 00 00 00 08");
  EXPECT_FALSE(command.HasParam(6));
}

// Sets the fields to distinctive values and reads them back from the serialized form. The stream
// id and the features have their top bit set, so a conversion that drops or misplaces it would be
// noticed.
TEST(MeetingStreamCommandsTest, RegistrationCarriesTheWholeDescriptor) {
  oxhelper::DataStream descriptor;
  descriptor.m_sourceParticipant = kA;
  descriptor.m_streamId = 0x80000021;
  descriptor.m_streamType = 14;
  descriptor.m_priority = 200;
  descriptor.m_autoSubscribe = true;
  descriptor.m_prioritizedCommand = true;
  descriptor.m_private = false;
  descriptor.m_cached = true;
  descriptor.m_bucket = false;
  descriptor.m_doubleLayered = true;
  descriptor.m_opaqueValue = 0xDDCCBBAA;
  descriptor.m_features = 0x8000000000000005ull;
  const BCommand registration = MakeRegisterStreamCommand(descriptor);
  EXPECT_EQ(registration.GetCommandType(), 1);
  EXPECT_EQ(registration.GetCommandClass(), 6);
  EXPECT_FALSE(registration.HasParam(255));
  EXPECT_FALSE(registration.HasParam(5));

  const auto wire = WireBCommand::Parse(CommandBytes(registration));
  ASSERT_TRUE(wire.has_value());
  const auto read = ReadWireRegisterStream(*wire);
  ASSERT_TRUE(read.has_value());
  // The private and bucket flags stay at their defaults here, matching the false values in the
  // descriptor.
  WireStreamDescriptor expected;
  expected.streamId = 0x80000021;
  expected.source = WireOf(kA);
  expected.type = 14;
  expected.priority = 200;
  expected.autoSubscribe = true;
  expected.attribute = true;
  expected.cached = true;
  expected.doubleLayered = true;
  expected.opaque = 0xDDCCBBAA;
  // The wire structure keeps the features as a signed number, hence the cast of the same 64 bits.
  expected.features = static_cast<std::int64_t>(0x8000000000000005ull);
  EXPECT_EQ(*read, expected);
  EXPECT_EQ(WireMeetingErrorOf(*wire), 0);
  // Two for 3 and 1, eight for 100 to 107, two for 110 and 112, then 4 and the class: 14 in all. A
  // parameter added to the builder has to be counted here.
  EXPECT_EQ(wire->params.size(), 14u) << "3, 1, 100-107, 110, 112, 4 and the class";
}

TEST(MeetingStreamCommandsTest, CloseRestartAndResetCommands) {
  // Serialized directly, without a carrier, so this body has no parameter 6. The restart and reset
  // bodies below are wrapped as meeting control and do have it.
  EXPECT_EQ(CommandHex(MakeCloseStreamCommand(kA, 14)),
            "02 04 01 08 00 00 00 04 03 02 01 15 CD 5B 07 03 04 00 00 00 0E 00 00 00 04 04 00 00 00 00 00 00 00 FE 01 "
            "00 00 00 06");
  BCommand restart = MakeRestartCachedStreamCommand(15);
  EXPECT_EQ(BodyHex(MakeMeetingControlCommand(restart)),
            "0A 05 03 04 00 00 00 0F 00 00 00 04 04 00 00 00 00 00 00 00 06 01 00 00 00 01 64 01 00 00 00 01 FE 01 00 "
            "00 00 06");
  BCommand reset = MakeResetCachedStreamCommand(15);
  EXPECT_EQ(BodyHex(MakeMeetingControlCommand(reset)),
            "0E 04 03 04 00 00 00 0F 00 00 00 04 04 00 00 00 00 00 00 00 06 01 00 00 00 01 FE 01 00 00 00 06");
}

// The reply must equal the request in type and parameters, with 4 set to the error and 6 added
// unless the request is a replay. Parameter 255 is included to show that unrelated content is
// returned too.
TEST(MeetingStreamCommandsTest, ErrorReplyIsTheRequestWithItsErrorSet) {
  struct Case {
    const char* name;
    bool synchronisation;
    bool withError;
  } cases[] = {
      {"plain request", false, false},
      {"a replayed request gets no 6", true, false},
      {"an Error of the request is replaced", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BCommand request = oxhelper::CreateMeetingBCommand(MeetingRegisterStream);
    oxhelper::SetParamParticipantIdentifier(request, 1, kA);
    request.AddParamUInt(3, 7);
    request.AddParamInt(100, 14);
    request.AddParamInt(255, 77);
    if (c.synchronisation) request.AddParamBool(5, true);
    if (c.withError) request.AddParamInt(4, 0);
    // Copied before the call, both to prove that the request is not modified and to serve as the
    // base of the expected reply.
    const BCommand unchanged = request;
    auto sender = std::make_shared<RecordingRemoteSender>();
    SendErrorReply(request, sender, oxhelper::MeetingError_InvalidPrivateTarget);
    EXPECT_TRUE(request == unchanged) << "the request itself stays as it is";

    ASSERT_EQ(sender->sends.size(), 1u);
    const auto& send = sender->sends[0];
    EXPECT_EQ(send.command.GetCommandType(), 57);
    EXPECT_EQ(send.selection, oxhelper::CarrierType::BestCarrier);
    EXPECT_FALSE(send.handler);
    EXPECT_FALSE(send.ackHandler);
    const auto reply = ReadWireMeetingControlBody(BodyBytes(send.command));
    ASSERT_TRUE(reply.has_value());
    const auto original = WireBCommand::Parse(CommandBytes(unchanged));
    WireBCommand expected = *original;
    // The error is a four-byte integer with its low byte first, here 9. Assigning it covers a
    // request without parameter 4 as well as one whose old value must be replaced.
    expected.params[4] = {0x09, 0x00, 0x00, 0x00};
    if (!c.synchronisation) expected.params[6] = {0x01};
    EXPECT_EQ(reply->type, expected.type);
    EXPECT_EQ(reply->params, expected.params);
  }
  // Has to return quietly; the test passes by not crashing.
  SendErrorReply(BCommand(1), nullptr, oxhelper::MeetingError_ParticipantUnreachable);  // no sender: nothing
}

TEST(MeetingStreamCommandsTest, AnErrorReplyTheWireFormCannotHoldIsLoggedNotSent) {
  BCommand request = oxhelper::CreateMeetingBCommand(MeetingRegisterStream);
  // Every id but 4 and 6 (5 = 0: not a replay, so 6 is added too).
  const std::uint8_t zero = 0;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end. Id 254 is skipped since the new command already holds its class there: 253 added and that
  // one make 254.
  for (int id = 0; id < 256; ++id) {
    if (id != 4 && id != 6 && id != 254) request.AddParam(static_cast<std::uint8_t>(id), &zero, 1);
  }
  ASSERT_EQ(request.GetParams().size(), 254u);
  LogCapture log;
  auto sender = std::make_shared<RecordingRemoteSender>();
  // The reply would also need 4 and 6, which makes 256 parameters, one more than a count of one
  // byte can express. The failure is logged and nothing reaches the sender.
  SendErrorReply(request, sender, oxhelper::MeetingError_ParticipantUnreachable);
  EXPECT_TRUE(sender->sends.empty());
  EXPECT_TRUE(log.Contains(L"SendErrorReply(): error 4 for CC=6 CT=1 not sent", 300));
}

}  // namespace
}  // namespace oxtest::meeting_stream_commands_test
