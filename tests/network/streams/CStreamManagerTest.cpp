// The stream manager's meeting-command protocol and the registry of the
// streams this device sends on, driven as the router drives them: received
// meeting commands in, RegisterStream and the other meeting commands out, the
// data packets on the pseudo-routable handler decoded with the scripted
// partner's own stream codec.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "network/session/SessionByteBudget.h"
#include "network/streams/CStreamManager.h"
#include "network/streams/StreamIdMemory.h"
#include "network/streams/StreamManagerOutgoing.h"
#include "participants/records/CInteractionDefaults.h"
#include "participants/records/MeetingAccessControl.h"
#include "tests/network/streams/StreamManagerRig.h"
#include "tests/peers/partner/StreamCodec.h"
#include "tests/support/LogCapture.h"

namespace oxtest::streamstest::manager_test {
namespace {

namespace codec = oxtest::peers::streamcodec;
using oxnetwork::StreamManagerOutgoing;

// The bytes count up from 0 and have to match the key the rig gives the session, or the packets
// would not decode. The join test's log line shows the same beginning, 00010203.
codec::KeyBlock CodecKey() {
  codec::KeyBlock key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

// The markers (parameter 3) of the commands that the packets carry, decoded
// per stream in packet order.
std::vector<std::int32_t> DecodedMarkers(const std::vector<HoldingPseudoRouter::Packet>& packets,
                                         std::uint32_t streamId) {
  // One decoder serves the whole list, so whatever it carries over from one packet to the next is
  // kept. It therefore has to see this stream's packets in order and none of another stream's,
  // which is why the header is read first and foreign packets are skipped.
  codec::StreamDecoder decoder(CodecKey(), 1);
  std::vector<std::int32_t> markers;
  for (const HoldingPseudoRouter::Packet& packet : packets) {
    const codec::Bytes body(packet.command.GetData(), packet.command.GetData() + packet.command.GetLength());
    const std::optional<codec::Packet> read = codec::ReadPacket(packet.command.GetCommandType(), body);
    if (!read || read->header.streamId != streamId) continue;
    const auto commands = decoder.Decode(packet.command.GetCommandType(), body);
    if (!commands) {
      // Failures become entries of their own: -1 for a packet that does not decode, -2 for a
      // command whose parameter 3 is absent or not four bytes long. A comparison with the expected
      // markers then fails visibly and does not just miss an element.
      markers.push_back(-1);
      continue;
    }
    for (const peers::WireBCommand& command : *commands) {
      const auto it = command.params.find(3);
      markers.push_back(it == command.params.end() || it->second.size() != 4
                            ? -2
                            : static_cast<std::int32_t>(it->second[0] | it->second[1] << 8 | it->second[2] << 16 |
                                                        it->second[3] << 24));
    }
  }
  return markers;
}

oxhelper::ParticipantIdentifier ParticipantParam(const oxhelper::BCommand& command, std::uint8_t id) {
  const oxhelper::ByteArrayTuple bytes = command.GetParam(id);
  return oxhelper::ParticipantIdentifier::FromParamValue(bytes.first, bytes.second.get());
}

class CStreamManagerTest : public ::testing::Test, public StreamManagerRig {
 protected:
  // Base classes are built before members, so the capture starts once the rig is up, and it ends
  // before the rig is taken down.
  LogCapture log;
};

// ---- routing to standard slots, explicit IDs and private streams -------------------------------

TEST_F(CStreamManagerTest, FirstCommandForASlotRegistersOnceAndTheConfirmationReleasesTheQueueInOrder) {
  // Nothing is confirmed yet, so the first command causes the registration and all three wait. The
  // checks below see one request, no packets and a waiting count of 3.
  for (std::int32_t marker = 1; marker <= 3; ++marker) Send(Data(4, marker));

  const std::vector<oxhelper::BCommand> requests = SentMeetingOfType(1);
  ASSERT_EQ(requests.size(), 1u);
  const oxhelper::BCommand& request = requests[0];
  EXPECT_EQ(request.GetStreamType(), 4u);
  EXPECT_EQ(request.GetCommandClass(), 6);
  // The pair holds the length as well as the value, so these lines also fix the width of the
  // parameter on the wire: one byte here, four for parameter 4 and eight for parameter 107.
  EXPECT_EQ(request.GetParamInt(4), std::make_pair(4u, 0));
  EXPECT_EQ(request.GetParamInt(100).second, 3);
  EXPECT_EQ(request.GetParamByte(101), std::make_pair(1u, std::uint8_t{192}));
  EXPECT_EQ(request.GetParamByte(102), std::make_pair(1u, std::uint8_t{0}));
  EXPECT_EQ(request.GetParamByte(103), std::make_pair(1u, std::uint8_t{0}));
  EXPECT_EQ(request.GetParamInt(105).second, 1);
  EXPECT_EQ(request.GetParam(107).first, 8u);
  EXPECT_EQ(request.GetParamUInt64(107).second, 1u);
  EXPECT_NE(request.GetParamInt(255).second, 0);
  EXPECT_EQ(ParticipantParam(request, 1), own);
  EXPECT_EQ(Router().PacketCount(), 0u);
  EXPECT_EQ(Streams().GetOutgoing().GetWaitingCount(4), 3u);

  oxhelper::BCommand confirmation = Meeting(1, own);
  confirmation.AddParamUInt(3, 9);
  // The answer names its request by repeating the request's parameter 255 in parameter 250. The
  // manager finds the waiting slot that way, then takes parameter 250 out and adds the slot as
  // parameter 108 before the command travels on.
  confirmation.AddParamInt(250, request.GetParamInt(255).second);
  confirmation.AddParamInt(105, 1);
  EXPECT_FALSE(Receive(confirmation)) << "the confirmation travels on to the receiver";
  EXPECT_EQ(confirmation.GetParamInt(108).second, 4);
  EXPECT_FALSE(confirmation.HasParam(250));
  EXPECT_EQ(Manager().registeredStreams, std::vector<std::uint32_t>{9});

  // Sent after the confirmation, this one must line up behind the three that waited. The stream ID
  // 9 comes from the confirmation, while 4 remains the slot the senders use.
  Send(Data(4, 4));
  EXPECT_EQ(DecodedMarkers(Router().Packets(), 9), (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(SentMeetingOfType(1).size(), 1u) << "no second registration";
}

TEST_F(CStreamManagerTest, HeaderFieldAboveTheSlotsNamesTheStreamByParameter246) {
  OpenStream(17);
  struct Case {
    const char* name;
    std::uint32_t header;
    std::optional<std::int32_t> param246;
    bool sent;
    bool logged;
  };
  // Only a missing parameter 246 gives the error line, whose KnownStream=9 is the header value. An
  // ID that belongs to no stream is dropped without that line, and a header of 0 with a known ID
  // works like one above the slots.
  const Case cases[] = {
      {"explicit ID of a known stream", 9, 17, true, false},
      {"header 0 with a known ID", 0, 17, true, false},
      {"no parameter 246", 9, std::nullopt, false, true},
      {"unknown stream ID", 9, 23, false, false},
  };
  for (const Case& c : cases) {
    Router().ClearPackets();
    // The packets and the log are emptied for each case, or the line logged by the third case
    // would also count for the fourth.
    log.Clear();
    auto command = Data(c.header, 7);
    if (c.param246) command->AddParamInt(246, *c.param246);
    Send(command);
    EXPECT_EQ(Router().PacketCount() > 0, c.sent) << c.name;
    EXPECT_EQ(log.Contains(L"::OutgoingOXCommand(): error StreamID=0 KnownStream=9 CmdType=6", 300), c.logged) << c.name;
  }
}

TEST_F(CStreamManagerTest, PrivateCommandWithoutTargetOrPresenterIsDroppedWithBothLines) {
  // Header value 1 selects the private stream, which needs a receiver: the command's target or,
  // failing that, a presenter. Here there is neither, so no stream is requested.
  Send(Data(1, 1));
  EXPECT_TRUE(log.Contains(L"::GetPrivateStreamID(): Send command on private stream without defining target: 6", 200));
  EXPECT_TRUE(log.Contains(L"::GetPrivateStreamID(): target==0 && stdPresenterList.empty()", 300));
  EXPECT_TRUE(SentMeetingOfType(1).empty());
}

TEST_F(CStreamManagerTest, PrivateStreamToThePresenterIsRegisteredOnceAndItsQueueFollowsTheConfirmation) {
  // The first command has no target and falls back to the presenter; the second names the same
  // participant outright. Both must end in one queue, hence one request and a waiting count of 2.
  // Were the two kept apart, the partner would be given two private streams.
  Manager().presenter = partner;
  Send(Data(1, 1));
  auto targeted = Data(1, 2);
  targeted->SetTargetParticipant(partner);
  Send(targeted);

  const std::vector<oxhelper::BCommand> requests = SentMeetingOfType(1);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(ParticipantParam(requests[0], 2), partner);
  EXPECT_EQ(requests[0].GetParamByte(104).second, 1);
  EXPECT_EQ(requests[0].GetParamByte(102).second, 1);
  // A private stream asks for the value 2 here, where the standard slot in the first test asked
  // for 1. The confirmation further down overrides it with 1.
  EXPECT_EQ(requests[0].GetParamInt(105).second, 2);
  EXPECT_EQ(Streams().GetOutgoing().GetPrivateWaitingCount(partner), 2u);

  oxhelper::BCommand confirmation = Confirmation(requests[0], 31);
  confirmation.AddParamInt(105, 1);  // plain, so that the codec reads it as it is
  Receive(confirmation);
  EXPECT_EQ(Streams().GetOutgoing().GetPrivateWaitingCount(partner), 0u);
  EXPECT_EQ(DecodedMarkers(Router().Packets(), 31), (std::vector<std::int32_t>{1, 2}));
}

// A router that never confirms a registration must not make the device hold
// everything it sends: each waiting queue is capped and the session ends.
TEST(CStreamManagerQueueCapTest, UnconfirmedRegistrationEndsTheSessionOnceItsQueuePassesTheCap) {
  struct Case {
    const char* name;
    std::uint32_t header;
  };
  for (const Case& c : {Case{"standard slot", 5}, Case{"private stream", 1}}) {
    // Each case gets a rig of its own, because the first one ends its session. The presenter is
    // set for the private case, which would otherwise drop the commands and queue nothing.
    StreamManagerRig rig;
    LogCapture lines;
    rig.Manager().presenter = rig.partner;
    // Three pieces make 15 MiB and must still be accepted; the fourth and fifth bring the total to
    // 25 MiB. The session has to end exactly once, so the piece that comes after the cap was
    // passed must not cause a second end.
    const std::size_t piece = 5u * 1024u * 1024u;
    for (std::int32_t marker = 1; marker <= 3; ++marker) rig.Send(StreamManagerRig::Data(c.header, marker, piece));
    EXPECT_TRUE(SessionControlOf(*rig.session).ends.empty()) << c.name << ": 15 MiB still wait";
    rig.Send(StreamManagerRig::Data(c.header, 4, piece));
    rig.Send(StreamManagerRig::Data(c.header, 5, piece));
    EXPECT_EQ(SessionControlOf(*rig.session).ends, std::vector<std::int32_t>{0}) << c.name;
    EXPECT_TRUE(lines.Contains(L"unconfirmed, queue over its cap, session ended", 400)) << c.name;
    EXPECT_EQ(rig.SentMeetingOfType(1).size(), 1u) << c.name;
  }
}

TEST_F(CStreamManagerTest, UnregisteredChatStreamIsRegisteredAnewByTheNextChatCommand) {
  Send(Data(6, 1));
  const std::vector<oxhelper::BCommand> first = SentMeetingOfType(1);
  ASSERT_EQ(first.size(), 1u);
  // Receive may change the command it is given, as the first test shows, so it needs an object and
  // not a temporary. The one made here lives until the end of the statement.
  Receive(*std::make_unique<oxhelper::BCommand>(Confirmation(first[0], 40)));

  oxhelper::BCommand unregistered = Meeting(2, partner);
  unregistered.AddParamUInt(3, 40);
  EXPECT_FALSE(Receive(unregistered));
  EXPECT_EQ(Manager().unregisteredStreams, std::vector<std::uint32_t>{40});
  EXPECT_EQ(Streams().GetOutgoing().FindStream(40), nullptr);

  Send(Data(6, 2));
  const std::vector<oxhelper::BCommand> again = SentMeetingOfType(1);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].GetStreamType(), 6u);
  // A new request has a new ID. With the old one, an answer to the first registration could be
  // taken for an answer to the second.
  EXPECT_NE(again[1].GetParamInt(255).second, first[0].GetParamInt(255).second);
}

// ---- received meeting commands ------------------------------------------------------------

TEST_F(CStreamManagerTest, ReceivedCommandsWithoutOrWithAnErrorAreConsumedAndOthersOfUnknownTypeTravelOn) {
  // Built by hand, since the rig's Meeting supplies parameter 4, the error, and this case needs it
  // to be absent. A missing error consumes the command with a level-400 line, an error of 5 with a
  // level-300 line, and a command without error of a type not handled here travels on.
  oxhelper::BCommand withoutError(3, 6, std::shared_ptr<const oxhelper::BCommand>());
  EXPECT_TRUE(Receive(withoutError));
  EXPECT_TRUE(log.Contains(L"::Received_MeetingCommand(): received MeetingCommand without error parameter (command "
                           L"type 3, source[0,0]) ",
                           400));

  oxhelper::BCommand failed = Meeting(4, partner);
  failed.AddParamInt(4, 5);
  EXPECT_TRUE(Receive(failed));
  EXPECT_TRUE(log.Contains(L"::Received_MeetingCommand(): received MeetingCommand with error 5, ignoring command 4: ",
                           300));
  EXPECT_TRUE(Manager().addedCommands.empty());

  oxhelper::BCommand other = Meeting(7, partner);
  EXPECT_FALSE(Receive(other));
}

// An error of another width than an int32 cannot be read as 0: such a
// bounced add is no news either.
TEST_F(CStreamManagerTest, BouncedCommandsOfAnyErrorFormReachNeitherTheStreamsNorTheParticipantManager) {
  struct Case {
    const char* name;
    std::function<void(oxhelper::BCommand&)> error;
  };
  const std::vector<Case> cases = {
      {"int32 8", [](oxhelper::BCommand& c) { c.AddParamInt(4, 8); }},
      {"one byte 8", [](oxhelper::BCommand& c) { c.AddParamByte(4, 8); }},
      {"int64 0", [](oxhelper::BCommand& c) { c.AddParamInt64(4, 0); }},
  };
  for (const Case& entry : cases) {
    oxhelper::BCommand added = Meeting(4, partner);
    // The error already present is taken out first, so that the command carries the case's form
    // alone. The third case matters most: its value is 0, but it is eight bytes wide and must not
    // pass for "no error".
    added.RemoveParam(4);
    entry.error(added);
    EXPECT_TRUE(Receive(added)) << entry.name;
    oxhelper::BCommand removed = Meeting(5, partner);
    removed.RemoveParam(4);
    entry.error(removed);
    EXPECT_TRUE(Receive(removed)) << entry.name;
  }
  EXPECT_TRUE(Manager().addedCommands.empty());
  EXPECT_TRUE(Manager().removedCommands.empty());
}

TEST_F(CStreamManagerTest, ParticipantAddedHandsFlagSixOnWithoutTheParameter) {
  oxhelper::BCommand added = Meeting(4, partner);
  added.AddParamBool(6, true);
  EXPECT_FALSE(Receive(added));
  ASSERT_EQ(Manager().addedCommands.size(), 1u);
  // The second half of the record is the flag from parameter 6. The participant manager gets it
  // separately, and the command itself no longer holds the parameter when it arrives there.
  EXPECT_TRUE(Manager().addedCommands[0].second);
  EXPECT_FALSE(Manager().addedCommands[0].first.HasParam(6));

  // A result of 1 from the participant manager means that the add failed. The command is then
  // consumed, so later receivers do not learn of a participant that the manager does not have.
  Manager().addResult = 1;
  oxhelper::BCommand refused = Meeting(4, partner);
  EXPECT_TRUE(Receive(refused));
  EXPECT_TRUE(log.Contains(L"::ParticipantAdded(): Participant add failed ", 300));
}

TEST(CStreamManagerChatTest, OwnParticipantAddedRequestsTheChatStreamAtOnceInSupportSessions) {
  struct Case {
    std::int32_t kind;
    bool requested;
  };
  // The kinds 10, 1 and 9 request the chat stream as soon as the device's own add arrives, without
  // any chat command having been sent. Kind 5 requests nothing.
  for (const Case& c : {Case{10, true}, Case{1, true}, Case{9, true}, Case{5, false}}) {
    StreamManagerRig rig(true, c.kind);
    oxhelper::BCommand added = StreamManagerRig::Meeting(4, rig.own);
    rig.Receive(added);
    const std::vector<oxhelper::BCommand> requests = rig.SentMeetingOfType(1);
    EXPECT_EQ(requests.size(), c.requested ? 1u : 0u) << "kind " << c.kind;
    if (c.requested && !requests.empty()) {
      EXPECT_EQ(requests[0].GetStreamType(), 6u);
      EXPECT_EQ(requests[0].GetParamInt(100).second, 5);
      EXPECT_EQ(requests[0].GetParamByte(103).second, 1);
    }
  }
}

TEST_F(CStreamManagerTest, SecondParticipantGetsTheStreamLimitsOnlyWhenTheyAreToBeSent) {
  oxhelper::BCommand first = Meeting(4, partner);
  Receive(first);
  EXPECT_TRUE(SentMeetingOfType(20).empty()) << "no limits to send";

  // Applying the limits sends nothing to the participant who is already there: after the next add
  // there is one command of type 20 in all, and its parameter 2 names the newcomer.
  Streams().ApplyStreamLimits(L"4:100000", true);
  const auto third = oxhelper::ParticipantIdentifier::FromClientAndSession(1000003, 5);
  oxhelper::BCommand second = Meeting(4, third);
  Receive(second);
  const std::vector<oxhelper::BCommand> limits = SentMeetingOfType(20);
  ASSERT_EQ(limits.size(), 1u);
  EXPECT_EQ(ParticipantParam(limits[0], 2), third);
  EXPECT_EQ(limits[0].GetParamString(100).second, L"4:100000");
}

TEST_F(CStreamManagerTest, OwnRemovalEndsTheSessionAndOwnRemovalSentSilencesEveryLaterMeetingCommand) {
  oxhelper::BCommand removedOther = Meeting(5, partner);
  removedOther.AddParamInt(102, 20);
  EXPECT_FALSE(Receive(removedOther));
  EXPECT_TRUE(SessionControlOf(*session).ends.empty());

  oxhelper::BCommand removedOwn = Meeting(5, partner);
  // Parameter 101 names the participant being removed, while the source stays the partner who sent
  // the command. The removal above has no such parameter and leaves the session running. With the
  // device itself named, the 20 from parameter 102 becomes the code the session ends with.
  own.WriteParam(removedOwn, 101);
  removedOwn.AddParamInt(102, 20);
  EXPECT_FALSE(Receive(removedOwn));
  EXPECT_TRUE(log.Contains(L"CStreamManager::ParticipantRemoved: Our own participant was removed, we must terminate "
                           L"our session",
                           100));
  EXPECT_EQ(SessionControlOf(*session).ends, std::vector<std::int32_t>{20});

  // The device's own removal goes out (once the streams' packets have been
  // sent: none here), then nothing more.
  auto leave = std::make_shared<oxhelper::BCommand>(5, 6, std::shared_ptr<const oxhelper::BCommand>());
  session->ProcessWithMeetingCommandSender(leave);
  // The leave is sent from work posted to the world's threads, even with no packets to wait for,
  // so it shows up after the pump.
  world.Pump();
  EXPECT_EQ(SentMeetingOfType(5).size(), 1u);
  EXPECT_TRUE(Streams().IsTerminating());
  auto later = std::make_shared<oxhelper::BCommand>(3, 6, std::shared_ptr<const oxhelper::BCommand>());
  session->ProcessWithMeetingCommandSender(later);
  EXPECT_TRUE(SentMeetingOfType(3).empty());
  Send(Data(4, 1));
  EXPECT_TRUE(SentMeetingOfType(1).empty()) << "data commands are dropped too";
}

// The own leave closes the device's streams at the meeting's router: it waits
// for the packets still on their way (the session's last commands), while
// another participant's removal goes at once. Nothing goes after the leave.
TEST_F(CStreamManagerTest, TheOwnLeaveGoesOnceTheStreamsPacketsHaveBeenSent) {
  OpenStream(92);
  Router().holding = true;
  // Two full packets' worth of data and ten bytes more, so that the command needs three packets.
  // The router holds each one until it is completed, and the next packet follows after that, which
  // is why one packet is counted at first.
  auto data = Data(0, 1, (MaxPacket() - 24) * 2 + 10);
  data->AddParamInt(246, 92);
  Send(data);
  ASSERT_EQ(Router().PacketCount(), 1u);

  auto other = std::make_shared<oxhelper::BCommand>(5, 6, std::shared_ptr<const oxhelper::BCommand>());
  // Parameter 101 names the partner, so this is not the device's own leave, and it goes out
  // although the stream still has packets under way.
  partner.WriteParam(*other, 101);
  session->ProcessWithMeetingCommandSender(other);
  EXPECT_EQ(SentMeetingOfType(5).size(), 1u) << "another's removal";
  ClearSentMeeting();

  auto leave = std::make_shared<oxhelper::BCommand>(5, 6, std::shared_ptr<const oxhelper::BCommand>());
  session->ProcessWithMeetingCommandSender(leave);
  world.Pump();
  // This command is given while the leave itself is still waiting. It must be dropped and not
  // queued, or it would follow the leave.
  auto later = std::make_shared<oxhelper::BCommand>(3, 6, std::shared_ptr<const oxhelper::BCommand>());
  session->ProcessWithMeetingCommandSender(later);
  // The check comes before each completion: with 0, 1 and 2 packets sent the leave is still held.
  // The third completion lets it go.
  for (int packet = 0; packet < 3; ++packet) {
    EXPECT_TRUE(SentMeetingOfType(5).empty()) << packet << " packets sent";
    ASSERT_TRUE(Router().CompleteNext());
    world.Pump();
  }
  EXPECT_EQ(Router().PacketCount(), 3u);
  const std::vector<oxhelper::BCommand> sent = SentMeeting();
  ASSERT_EQ(sent.size(), 1u) << "the leave, and nothing after it";
  EXPECT_EQ(sent[0].GetCommandType(), 5);
  EXPECT_EQ(ParticipantParam(sent[0], 1), own);
}

TEST_F(CStreamManagerTest, EveryOutgoingMeetingCommandNamesThisDeviceAsItsSource) {
  auto command = std::make_shared<oxhelper::BCommand>(3, 6, std::shared_ptr<const oxhelper::BCommand>());
  // The caller names the partner as the source on purpose; the sender has to overwrite that with
  // this device's own identifier.
  partner.WriteParam(*command, 1);
  session->ProcessWithMeetingCommandSender(command);
  const std::vector<oxhelper::BCommand> sent = SentMeetingOfType(3);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ParticipantParam(sent[0], 1), own);
}

TEST_F(CStreamManagerTest, ConfirmationsCreateStreamsOnTheRightSideAndForeignPrintAndVpnAreSubscribed) {
  struct Case {
    const char* name;
    bool foreign;
    std::int32_t type;
    bool noAutoSubscribe;
    bool subscribed;
  };
  const Case cases[] = {
      {"foreign Print", true, 13, false, true},  {"foreign VPN", true, 7, false, true},
      {"foreign VPN with 102", true, 7, true, false}, {"foreign Chat", true, 5, false, false},
      {"own VPN", false, 7, false, false},
  };
  std::uint32_t id = 50;
  for (const Case& c : cases) {
    // Every case takes a fresh ID, because a stream ID that is used a second time under the same
    // key ends the session.
    ++id;
    Manager().autoSubscribed.clear();
    // The source decides the side: the partner's registration makes an incoming stream and the
    // device's own an outgoing one. Of the partner's streams, types 13 and 7 are subscribed
    // without being asked for, unless parameter 102 is set, and the device's own VPN stream is
    // not.
    oxhelper::BCommand confirmation = Registration(c.foreign ? partner : own, id, c.type);
    if (c.noAutoSubscribe) confirmation.AddParamBool(102, true);
    EXPECT_FALSE(Receive(confirmation)) << c.name;
    EXPECT_EQ(Streams().GetIncoming().FindStream(id) != nullptr, c.foreign) << c.name;
    EXPECT_EQ(Streams().GetOutgoing().FindStream(id) != nullptr, !c.foreign) << c.name;
    EXPECT_EQ(Manager().autoSubscribed.size(), c.subscribed ? 1u : 0u) << c.name;
  }

  // Without a source neither side can be chosen, so the command is consumed and no stream is made.
  oxhelper::BCommand sourceless = Registration(oxhelper::ParticipantIdentifier(), 90, 1);
  EXPECT_TRUE(Receive(sourceless));
  EXPECT_EQ(Streams().GetIncoming().FindStream(90), nullptr);
  EXPECT_EQ(Streams().GetOutgoing().FindStream(90), nullptr);
}

TEST_F(CStreamManagerTest, SubscriptionToTheChatStreamGainsItsSlotAndMakesTheStreamServeTheSubscriber) {
  Send(Data(6, 1));
  Receive(*std::make_unique<oxhelper::BCommand>(Confirmation(SentMeetingOfType(1).at(0), 44)));

  oxhelper::BCommand subscription = Meeting(3, partner);
  subscription.AddParamUInt(3, 44);
  // Here a true parameter 100 subscribes the sender to the stream in parameter 3. The manager adds
  // the slot, 6 for chat, as parameter 101 before it passes the command on, so the participant
  // manager sees the completed form.
  subscription.AddParamBool(100, true);
  EXPECT_FALSE(Receive(subscription));
  EXPECT_EQ(subscription.GetParamInt(101).second, 6);
  ASSERT_EQ(Manager().subscriptions.size(), 1u);
  EXPECT_EQ(Manager().subscriptions[0].GetParamInt(101).second, 6);
  EXPECT_TRUE(Streams().GetOutgoing().FindStream(44)->HasReceivers());
}

TEST_F(CStreamManagerTest, CloseStreamWaitsForTheStreamsDataUnlessAtOnceOrUnknown) {
  OpenStream(60);
  Router().holding = true;
  // The first command is too long for one packet and the router completes nothing, so the stream
  // still has data when the close is asked for.
  Send(DataOn(60, 1, 200000));
  Send(DataOn(60, 2));
  ASSERT_GT(Router().PacketCount(), 0u);

  auto close = [](std::uint32_t id, bool atOnce) {
    auto command = std::make_shared<oxhelper::BCommand>(2, 6, std::shared_ptr<const oxhelper::BCommand>());
    command->AddParamInt(3, static_cast<std::int32_t>(id));
    command->AddParamInt(4, 0);
    command->AddParamBool(100, atOnce);
    return command;
  };
  session->ProcessWithMeetingCommandSender(close(60, false));
  world.Pump();
  EXPECT_TRUE(SentMeetingOfType(2).empty()) << "held while the stream has data";

  // No stream 61 exists, so there is nothing to wait for. Its close overtakes the one for stream
  // 60, which was asked for earlier and is therefore found at index 1 below.
  session->ProcessWithMeetingCommandSender(close(61, false));
  EXPECT_TRUE(log.Contains(L"StreamManagerOutgoing::CloseStream(): no stream for ID 61 found!", 200));
  EXPECT_EQ(SentMeetingOfType(2).size(), 1u) << "an unknown stream closes at once";

  // Each round completes what the router holds and lets the stream send more. The limit of 100
  // rounds turns a close that does not come into a failed test and not an endless loop.
  for (int i = 0; i < 100 && SentMeetingOfType(2).size() < 2; ++i) {
    Router().CompleteAll();
    world.Pump();
  }
  const std::vector<oxhelper::BCommand> closes = SentMeetingOfType(2);
  ASSERT_EQ(closes.size(), 2u) << "sent once the data is out";
  EXPECT_EQ(closes[1].GetParamInt(3).second, 60);

  OpenStream(62);
  // With parameter 100 true the stream is removed within the call itself, so no pump is needed
  // before the checks.
  session->ProcessWithMeetingCommandSender(close(62, true));
  EXPECT_EQ(SentMeetingOfType(2).size(), 3u);
  EXPECT_EQ(Streams().GetOutgoing().FindStream(62), nullptr);
}

TEST_F(CStreamManagerTest, NoticeForTheUserInterfaceGoesToTheGuiProcess) {
  world.gui->ClearReceived();
  oxhelper::BCommand notice = Meeting(15, partner);
  notice.AddParamInt(1, 11);
  notice.AddParamInt(2, 22);
  notice.AddParamInt(3, 33);
  EXPECT_TRUE(Receive(notice));
  world.Pump();
  bool seen = false;
  for (const auto& received : world.gui->Received()) {
    // Other commands may reach the GUI process as well, so the loop picks out class 2, type 20,
    // and the flag makes sure that one was found at all. Parameter 252 tells the GUI which session
    // the notice belongs to.
    if (received->GetCommandClass() != 2 || received->GetCommandType() != 20) continue;
    seen = true;
    EXPECT_EQ(received->GetParamInt(1).second, 11);
    EXPECT_EQ(received->GetParamInt(2).second, 22);
    EXPECT_EQ(received->GetParamInt(3).second, 33);
    EXPECT_EQ(received->GetParamUInt(252).second, session->sessionId);
  }
  EXPECT_TRUE(seen);
}

// ---- joining -------------------------------------------------------------------------

TEST(CStreamManagerJoinTest, JoinCommandCarriesAccessControlAndInteractionDefaultsAndLogsTheKeyStart) {
  struct Case {
    std::int32_t joinMode;
    std::vector<std::int32_t> useStreams;
  };
  for (const Case& c : {Case{0, {}}, Case{1, {1}}}) {
    // The rig is built without joining, so that Join runs after the capture has started and its
    // log line can be seen.
    StreamManagerRig rig(false);
    LogCapture log;
    rig.Join(c.joinMode);
    EXPECT_TRUE(log.Contains(L"::JoinMeeting(): Participant=" + rig.own.ToString() + L" key=00010203040506070809", 70));
    // Join mode 1 makes the participant manager use stream 1, and mode 0 leaves its list empty. In
    // both modes the device adds itself to its own participant manager, with the flag false, and
    // sends one add command to the meeting.
    EXPECT_EQ(rig.Manager().useStreams, c.useStreams);
    EXPECT_EQ(rig.Streams().GetOwnParticipant(), rig.own);
    ASSERT_EQ(rig.Manager().addedCommands.size(), 1u);
    EXPECT_FALSE(rig.Manager().addedCommands[0].second);
    const std::vector<oxhelper::BCommand> joins = rig.SentMeetingOfType(4);
    ASSERT_EQ(joins.size(), 1u);
    const oxhelper::BCommand& join = joins[0];
    EXPECT_EQ(join.GetParamInt(4), std::make_pair(4u, 0));
    EXPECT_EQ(join.GetParamInt(100).second, 3);
    EXPECT_EQ(join.GetParamString(101).second, L"device");
    EXPECT_EQ(ParticipantParam(join, 1), rig.own);
    EXPECT_EQ(oxclientbase::MeetingAccessControl(103, join), oxclientbase::MeetingAccessControl(0));
    EXPECT_EQ(oxclientbase::CInteractionDefaults(17, join), oxclientbase::CInteractionDefaults(0));
  }
}

// ---- what neither the partner nor the router may make the device do ----------------------

// A data command of the partner's that carries the marker in parameter 3.
peers::WireBCommand PartnerData(std::int32_t marker) {
  peers::WireBCommand command(6, 4);
  // Little-endian, the order in which DecodedMarkers and GetParamInt read it back: 666 is 0x29A
  // and travels as 9A 02 00 00.
  command.params[3] = {static_cast<std::uint8_t>(marker), static_cast<std::uint8_t>(marker >> 8),
                       static_cast<std::uint8_t>(marker >> 16), static_cast<std::uint8_t>(marker >> 24)};
  return command;
}

oxhelper::CCommand CarrierPacket(const codec::Bytes& body, std::uint16_t type = 107) {
  return oxhelper::CCommand(type, body.data(), static_cast<std::uint32_t>(body.size()));
}

std::vector<std::int32_t> Markers(const std::vector<oxhelper::BCommand>& commands) {
  std::vector<std::int32_t> markers;
  for (const oxhelper::BCommand& command : commands) markers.push_back(command.GetParamInt(3).second);
  return markers;
}

class StreamManagerGuardTest : public CStreamManagerTest {
 protected:
  // The partner's stream, registered and subscribed by this device.
  void PartnerStream(std::uint32_t streamId, std::int32_t type) {
    // The order matters: the registration makes the incoming stream, and the subscription names it
    // by its ID. The subscription's source is this device, unlike the registration's.
    oxhelper::BCommand registration = Registration(partner, streamId, type);
    Receive(registration);
    oxhelper::BCommand subscription = Meeting(3, own);
    subscription.AddParamUInt(3, streamId);
    subscription.AddParamBool(100, true);
    Receive(subscription);
  }
  void Feed(const codec::Bytes& body) {
    // Posting just queues the packet. The pump runs the queued work, so the caller can check the
    // delivery right after Feed.
    Streams().PostIncomingStreamCommand(CarrierPacket(body));
    world.Pump();
  }
  std::vector<std::int32_t> Ends() const {
    // Session control may be called from another thread, so the list is copied while its mutex is
    // held and the caller works on the copy.
    std::lock_guard lock(SessionControlOf(*session).mutex);
    return SessionControlOf(*session).ends;
  }
};

// The packet header travels in the clear and the router relays the carrier
// commands: a plain packet on an enciphered stream would be the router's
// word in the partner's name, and would make the partner's own packet of
// that number a repeat.
TEST_F(StreamManagerGuardTest, APlainPacketOnAKeyedSessionIsRefusedAndThePartnersOwnPacketStillCounts) {
  struct Case {
    const char* name;
    std::int32_t type;
    bool taken;
  };
  const Case cases[] = {{"remote support", 14, false}, {"VoIP control", 25, true}, {"VoIP data", 26, true}};
  std::uint32_t streamId = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++streamId;
    {
      // The inner block gives the mutex back before the packets are fed, since the delivery needs
      // it to add to the same list.
      std::lock_guard lock(sentMutex);
      delivered.clear();
    }
    PartnerStream(streamId, c.type);
    codec::StreamEncoder partnerSide(CodecKey(), streamId, 1);
    Feed(partnerSide.Encode(PartnerData(1)).at(0));
    ASSERT_EQ(Markers(Delivered()), std::vector<std::int32_t>{1});
    EXPECT_EQ(Delivered()[0].GetSourceParticipant(), partner);

    codec::PacketHeader forged;
    // The partner's first packet had the number 1, so the forged one takes the number of the
    // partner's next. If it is refused, packet 2 is still unused and the markers are 1 and 2; on
    // the VoIP streams it is taken, and the partner's packet then counts as a repeat, giving 1 and
    // 666.
    forged.number = 2;
    forged.streamId = streamId;
    forged.flags = codec::kFlagPlain | codec::kFlagLast;
    Feed(codec::WritePacket(forged, PartnerData(666).Serialize()));
    Feed(partnerSide.Encode(PartnerData(2)).at(0));
    EXPECT_EQ(Markers(Delivered()), c.taken ? (std::vector<std::int32_t>{1, 666}) : (std::vector<std::int32_t>{1, 2}));
  }
  // One refusal over three cases: both VoIP types accept plain packets and so do not add to the
  // count.
  EXPECT_EQ(Streams().GetIncoming().GetRefusedPlainPackets(), 1u);
  EXPECT_TRUE(log.Contains(L"IncomingStreamCommand(): plain packetID=2 on enciphered stream 201 refused (1 so far)",
                           300));
  EXPECT_TRUE(Ends().empty());
}

// A stream is made only on the participant manager's yes, a confirmation
// only when it answers a registration of this device's still pending, and
// neither half holds more than its cap however many the router announces.
TEST_F(StreamManagerGuardTest, StreamsAreMadeOnlyOnTheManagersYesForPendingRequestsAndUpToTheCap) {
  // With this result the participant manager turns the stream down. Each registration is then
  // consumed and no stream is made, whether it is the partner's or the device's own.
  Manager().streamResult = 1;  // table full, or not synchronised
  oxhelper::BCommand refused = Registration(partner, 300, 14);
  EXPECT_TRUE(Receive(refused)) << "not travelling on";
  oxhelper::BCommand refusedOwn = Registration(own, 301, 14);
  EXPECT_TRUE(Receive(refusedOwn));
  EXPECT_EQ(Streams().GetIncoming().FindStream(300), nullptr);
  EXPECT_EQ(Streams().GetOutgoing().FindStream(301), nullptr);
  EXPECT_TRUE(log.Contains(L"::StreamRegistered(): stream 300 not applied by the participant manager (1), not made",
                           300));

  // The double now agrees. ID 300 can be registered this time because the refusal above did not
  // mark it as used; otherwise this would count as a reuse and end the session.
  Manager().streamResult = 2;
  oxhelper::BCommand again = Registration(partner, 300, 14);
  EXPECT_FALSE(Receive(again)) << "a refused ID was never used";
  EXPECT_NE(Streams().GetIncoming().FindStream(300), nullptr);

  // Command IDs that no request of this process reaches.
  for (const std::int32_t answered : {0x7FFF0000, 0x7FFF0001}) {
    oxhelper::BCommand unrequested = Registration(own, 302, 14, 1, answered);
    EXPECT_TRUE(Receive(unrequested)) << answered;
    EXPECT_EQ(Streams().GetOutgoing().FindStream(302), nullptr) << answered;
  }
  EXPECT_EQ(Streams().GetUnrequestedConfirmations(), 2u);
  EXPECT_TRUE(log.Contains(L"::StreamRegistered(): stream 302 answers no registration of ours "
                           L"(answerToBCommand=2147418112), dropped (1 so far)",
                           300));
  // RequestStream leaves one registration pending. The first answer uses it up, so the second one,
  // which names the same request, makes no stream 304.
  const std::int32_t request = RequestStream();
  oxhelper::BCommand answer = Registration(own, 303, 14, 1, request);
  EXPECT_FALSE(Receive(answer));
  oxhelper::BCommand answeredTwice = Registration(own, 304, 14, 1, request);
  EXPECT_TRUE(Receive(answeredTwice)) << "the request was answered already";
  EXPECT_NE(Streams().GetOutgoing().FindStream(303), nullptr);
  EXPECT_EQ(Streams().GetOutgoing().FindStream(304), nullptr);

  // 5,000 registrations of the partner's and 5,000 confirmations of this
  // device's requests: each half keeps its cap.
  const std::size_t cap = oxnetwork::StreamIdMemory::kMaxLiveStreams;
  // Each half already holds one stream, 300 and 303. With a cap of 4096 there is room for 4095
  // more, i = 0 to 4094, and i = 4095 is the first refused: ID 14095 coming in and 24095 going
  // out. Running into the cap does not end the session.
  for (std::uint32_t i = 0; i < 5000; ++i) {
    oxhelper::BCommand partners = Registration(partner, 10000 + i, 14);
    Streams().Received_MeetingCommand(partners);
    oxhelper::BCommand owns = Registration(own, 20000 + i, 14);
    Streams().Received_MeetingCommand(owns);
  }
  world.Pump();
  const oxnetwork::StreamIdMemory& ids = Streams().GetStreamIds();
  EXPECT_EQ(ids.GetLiveCount(oxnetwork::StreamIdMemory::Direction::kIncoming), cap);
  EXPECT_EQ(ids.GetLiveCount(oxnetwork::StreamIdMemory::Direction::kOutgoing), cap);
  EXPECT_NE(Streams().GetIncoming().FindStream(10000 + 4094), nullptr);
  EXPECT_EQ(Streams().GetIncoming().FindStream(10000 + 4095), nullptr) << "stream 300 before";
  EXPECT_NE(Streams().GetOutgoing().FindStream(20000 + 4094), nullptr);
  EXPECT_EQ(Streams().GetOutgoing().FindStream(20000 + 4095), nullptr) << "stream 303 before";
  EXPECT_TRUE(log.Contains(L"::StreamRegistered(): 4096 streams in, stream 14095 refused", 300));
  EXPECT_TRUE(log.Contains(L"::StreamRegistered(): 4096 streams out, stream 24095 refused", 300));
  EXPECT_TRUE(Ends().empty());
}

// All streams of a session encipher under one key, the IV set per packet
// from (packet counter, stream ID): a stream ID that serves a second stream
// would repeat the first one's key stream over other plaintext.
TEST(StreamManagerReuseTest, AStreamIdUsedOnceUnderTheKeyEndsTheSessionWhenRegisteredAgain) {
  struct Case {
    const char* name;
    // Uses stream 40 once, then registers it again.
    std::function<void(StreamManagerRig&)> reuse;
  };
  // Ends stream 40 from the partner's side. An ended stream no longer exists, but its ID has to
  // remain known as used, which is what two of the cases rely on.
  const auto unregister = [](StreamManagerRig& rig) {
    oxhelper::BCommand unregistered = StreamManagerRig::Meeting(2, rig.partner);
    unregistered.AddParamUInt(3, 40);
    rig.Receive(unregistered);
  };
  const std::vector<Case> cases = {
      {"this device's chat stream, confirmed again after its end",
       [&](StreamManagerRig& rig) {
         // The first chat command causes request 0, confirmed as stream 40. After that stream has
         // ended, the next chat command causes request 1, and confirming it with 40 again is the
         // reuse that must be caught.
         rig.Send(StreamManagerRig::Data(6, 1));
         rig.Receive(*std::make_unique<oxhelper::BCommand>(rig.Confirmation(rig.SentMeetingOfType(1).at(0), 40)));
         unregister(rig);
         rig.Send(StreamManagerRig::Data(6, 2));
         rig.Receive(*std::make_unique<oxhelper::BCommand>(rig.Confirmation(rig.SentMeetingOfType(1).at(1), 40)));
       }},
      {"the partner's stream with the ID of this device's",
       [](StreamManagerRig& rig) {
         // The ID is shared between the directions: a stream of this device's blocks it for the
         // partner's too, even while the first stream is still open.
         rig.OpenStream(40);
         oxhelper::BCommand registration = rig.Registration(rig.partner, 40, 14);
         rig.Receive(registration);
       }},
      {"the partner's stream, registered again after its end",
       [&](StreamManagerRig& rig) {
         oxhelper::BCommand first = rig.Registration(rig.partner, 40, 14);
         rig.Receive(first);
         unregister(rig);
         oxhelper::BCommand second = rig.Registration(rig.partner, 40, 14);
         rig.Receive(second);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamManagerRig rig;
    LogCapture lines;
    c.reuse(rig);
    EXPECT_EQ(SessionControlOf(*rig.session).ends, std::vector<std::int32_t>{0});
    EXPECT_TRUE(lines.Contains(L"::StreamRegistered(): stream ID 40 was used before under the session's key, session "
                               L"ended",
                               400));
    std::size_t packets = 0;
    for (const HoldingPseudoRouter::Packet& packet : rig.Router().Packets()) {
      const codec::Bytes body(packet.command.GetData(), packet.command.GetData() + packet.command.GetLength());
      const auto read = codec::ReadPacket(packet.command.GetCommandType(), body);
      // A new stream would start again at number 1, so a second packet with the number 1 and the
      // ID 40 would mean the same IV over different data. If ReadPacket gives nothing, the
      // condition is false and adds 0.
      packets += read && read->header.streamId == 40 && read->header.number == 1;
    }
    EXPECT_LE(packets, 1u) << "packet 1 of stream 40 enciphered once";
  }
}

// A stream's last packets and its end come out of one read: the packets are
// delivered before the end removes the stream, and what comes after it is
// dropped, never kept for a stream to come.
TEST_F(StreamManagerGuardTest, AStreamsLastPacketsArriveBeforeItsEndAndLatePacketsAreDropped) {
  // A hundred streams go through the same sequence, each under its own ID, so the rules also have
  // to hold after many ended streams and not just for the first few.
  for (std::uint32_t streamId = 500; streamId < 600; ++streamId) {
    {
      std::lock_guard lock(sentMutex);
      delivered.clear();
    }
    PartnerStream(streamId, 14);
    codec::StreamEncoder partnerSide(CodecKey(), streamId, 1);
    for (std::int32_t marker = 1; marker <= 3; ++marker) {
      // Nothing is pumped between these posts. Three packets, the end of the stream and a fourth
      // packet are all queued before the single pump, so it is their order in the queue that
      // decides what is delivered.
      Streams().PostIncomingStreamCommand(CarrierPacket(partnerSide.Encode(PartnerData(marker)).at(0)));
    }
    oxhelper::BCommand unregistered = Meeting(2, partner);
    unregistered.AddParamUInt(3, streamId);
    Streams().Received_MeetingCommand(unregistered);
    Streams().PostIncomingStreamCommand(CarrierPacket(partnerSide.Encode(PartnerData(4)).at(0)));
    world.Pump();
    ASSERT_EQ(Markers(Delivered()), (std::vector<std::int32_t>{1, 2, 3})) << streamId;
    EXPECT_EQ(Streams().GetIncoming().FindStream(streamId), nullptr);
  }
  // The late packet of each stream is counted as dropped, which makes 100, and none is set aside
  // as belonging to a stream still to be announced.
  EXPECT_EQ(Streams().GetIncoming().GetAnticipatedStreams(), 0u);
  EXPECT_EQ(Streams().GetIncoming().GetLatePackets(), 100u);
  EXPECT_TRUE(log.Contains(L"::IncomingStreamCommand(): packetID=4 of ended stream 500 dropped (1 so far)", 200));
  EXPECT_TRUE(Ends().empty()) << "more than 64 streams ended";
}

// What local modules queue on the streams counts against the session's
// budget too: a partner that never takes the device's packets cannot make it
// hold everything it is given.
TEST_F(StreamManagerGuardTest, TheStreamsSendQueuesAreChargedToTheSessionsBudget) {
  oxnetwork::SessionByteBudget& budget = session->byteBudget;
  // The limit is 2 MiB. The first command of 1 MiB fits; the one of 3 MiB further down does not
  // and ends the session.
  budget.SetLimit(2u << 20);
  OpenStream(92);
  Router().holding = true;
  Send(DataOn(92, 1, 1u << 20));
  // The packet handed to the router no longer counts as queued, so the charge is a little below
  // the full 1,048,576 bytes but still above 1,000,000.
  const std::uint64_t queued = budget.Held(oxnetwork::SessionByteBudget::kStreamSendQueues);
  EXPECT_GT(queued, 1000000u) << "all but the first packet wait";
  EXPECT_LT(queued, 1u << 20);
  // Completing packets makes the stream hand over new ones, so the loop runs until a round adds
  // none to the count. By then the queue is empty and its charge must be back at 0.
  for (std::size_t sent = 0; sent != Router().PacketCount();) {
    sent = Router().PacketCount();
    Router().CompleteAll();
    world.Pump();
  }
  EXPECT_EQ(budget.Held(oxnetwork::SessionByteBudget::kStreamSendQueues), 0u);
  EXPECT_TRUE(Ends().empty());

  Send(DataOn(92, 2, 3u << 20));
  EXPECT_EQ(Ends(), std::vector<std::int32_t>{0});
  EXPECT_TRUE(log.Contains(L"bytes to send, session ended", 400));
  // The oversized command has left bytes charged to the stream. Removing the stream has to return
  // them, or the budget would go on counting data that no longer exists.
  oxhelper::BCommand unregistered = Meeting(2, partner);
  unregistered.AddParamUInt(3, 92);
  Receive(unregistered);
  EXPECT_EQ(budget.Held(oxnetwork::SessionByteBudget::kStreamSendQueues), 0u) << "the stream's charge went with it";
}

// ---- threads -------------------------------------------------------------------------

// Senders on several threads while the confirmations arrive: every command
// reaches its stream once, in each sender's order, and nothing deadlocks.
TEST_F(CStreamManagerTest, CommandsFromManyThreadsDuringTheConfirmationsArriveOnceInOrder) {
  // The commands for header 1 carry no target, so without a presenter they would be dropped and
  // the second request would not appear.
  Manager().presenter = partner;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([this, t] {
      // The marker holds the thread and the position: t * 1000 + i, so 3049 is the last command of
      // thread 3. With 50 commands per thread the positions stay well below 1000 and the two parts
      // cannot mix.
      for (int i = 0; i < kPerThread; ++i) {
        // Threads 0 and 1 on slot 4, 2 and 3 on the private stream.
        Streams().OutgoingOXCommand(Data(t < 2 ? 4 : 1, t * 1000 + i));
      }
    });
  }
  // Confirm each request as soon as it shows.
  std::vector<std::int32_t> confirmed;
  // The confirmations are given while the senders are still running, so commands arrive both
  // before and after a stream opens. All requests are read again in every round, hence the list of
  // IDs already answered.
  while (confirmed.size() < 2) {
    for (const oxhelper::BCommand& request : SentMeetingOfType(1)) {
      const std::int32_t id = request.GetParamInt(255).second;
      if (std::find(confirmed.begin(), confirmed.end(), id) != confirmed.end()) continue;
      confirmed.push_back(id);
      // A private request names its receiver in parameter 2 and gets stream 72; the request for
      // slot 4 has no such parameter and gets 71. Parameter 105 is set to 1 for both, so that the
      // codec can read the packets.
      oxhelper::BCommand confirmation = Confirmation(request, request.HasParam(2) ? 72 : 71);
      confirmation.AddParamInt(105, 1);
      Streams().Received_MeetingCommand(confirmation);
    }
    std::this_thread::yield();
  }
  // All senders must be finished before the pump, or commands could still be added after the
  // packets have been read.
  for (std::thread& sender : senders) sender.join();
  world.Pump();
  EXPECT_EQ(SentMeetingOfType(1).size(), 2u);
  for (const std::uint32_t streamId : {71u, 72u}) {
    const std::vector<std::int32_t> markers = DecodedMarkers(Router().Packets(), streamId);
    // Two threads share each stream, so 2 * 50 = 100 markers are expected on each.
    EXPECT_EQ(markers.size(), 2u * kPerThread) << streamId;
    std::map<int, int> next;
    for (const std::int32_t marker : markers) {
      const int thread = marker / 1000;
      // The map starts each thread at 0. After marker 1007 the next one expected from thread 1 is
      // position 8, so a lost, repeated or swapped command fails here. How the two threads'
      // commands interleave is left open.
      EXPECT_EQ(marker % 1000, next[thread]) << "stream " << streamId << " thread " << thread;
      next[thread] = marker % 1000 + 1;
    }
  }
}

}  // namespace
}  // namespace oxtest::streamstest::manager_test
