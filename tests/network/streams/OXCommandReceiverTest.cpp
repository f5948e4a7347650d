/*
 * Checks what a session does with the partner's commands of class 4. A command goes through
 * ProcessCommand() and, once the world is pumped, shows up at the connected GUI and desktop
 * clients that its process mask selects. Some types also act on the session: they publish partner
 * information, store deadlines, change the direction state or take over a meeting kind.
 * ForwardToGui() is the delivery step alone, without these effects. The tests therefore compare
 * three places: the clients, the session's recorders and the state shared between sessions.
 */
#include "network/streams/OXCommandReceiver.h"

#include "network/session/CTerminalServer.h"
#include "network/session/DirectionControl.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "statistics/StreamTypeSupportList.h"
#include "tests/network/streams/StreamsWorld.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace oxtest::ox_command_receiver_test {
namespace {

using oxhelper::BCommand;
using sessiontest::Command;

class OXCommandReceiverTest : public ::testing::Test {
 protected:
  OXCommandReceiverTest() {
    session->sessionKind = oxnetwork::OXSessionInformation::kKindDesktop;
    // The member initialisers have connected the desktop client by now; pumping here finishes
    // pending work before the first command is sent.
    world.Pump();
  }

  // The partner's command, as the data dispatch hands it over.
  void FromPartner(BCommand command) {
    session->oxCommandReceiver->ProcessCommand(command);
    // Clients receive forwarded commands only while the world is pumped, so expectations about
    // them belong after this.
    world.Pump();
  }

  streamstest::StreamsWorld world;
  std::unique_ptr<ScriptedChannelClient> desktop = world.Connect(4, 4343);
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  // Refers to the object owned by session and so is declared after it. The concrete type is needed
  // for ProcessMaskFor() and ForwardToGui().
  oxnetwork::OXCommandReceiver& receiver = static_cast<oxnetwork::OXCommandReceiver&>(*session->oxCommandReceiver);
};

TEST_F(OXCommandReceiverTest, EachTypeGoesToItsProcessesOfTheGuiSide) {
  struct Case {
    std::uint8_t type;
    std::uint32_t mask;
  };
  // The mask is a set of bits: 2 selects the GUI client, 4 the desktop client and 6 both. The
  // deliveries below confirm it with one type of each: 6 has mask 2, 49 has mask 4 and 7 has mask
  // 6.
  for (const Case& c :
       {Case{6, 2}, Case{7, 6}, Case{23, 6}, Case{49, 4}, Case{65, 6}, Case{99, 4}, Case{13, 4}, Case{41, 2},
        Case{48, 2}, Case{88, 2}, Case{98, 2}, Case{28, 2}, Case{29, 2}, Case{30, 2}, Case{200, 2}, Case{255, 2}}) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(receiver.ProcessMaskFor(c.type), c.mask);
  }
  // On the wire of the command channel, with the session's ID.
  for (const std::uint8_t type : {6, 7, 49}) FromPartner(Command(type, 4));
  const auto gui = world.gui->All(4, 0);
  std::vector<int> guiTypes;
  std::vector<int> desktopTypes;
  for (const std::uint8_t type : {6, 7, 49}) {
    if (!world.gui->All(4, type).empty()) guiTypes.push_back(type);
    if (!desktop->All(4, type).empty()) desktopTypes.push_back(type);
  }
  EXPECT_EQ(guiTypes, (std::vector<int>{6, 7}));
  EXPECT_EQ(desktopTypes, (std::vector<int>{7, 49}));
  // Parameter 252 was not in the command sent; the session's ID is added on the way to the client.
  EXPECT_EQ(world.gui->All(4, 7)[0]->GetParamUInt(252).second, session->sessionId);
}

TEST_F(OXCommandReceiverTest, ThePartnersInformationIsPublishedAndThePartnerAdded) {
  auto& participants = sessiontest::Participants(*session);
  BCommand information = Command(7, 4);
  information.AddParamString(38, L"first");
  information.AddParamString(39, L"second");
  // Used as the name only while parameter 28 is absent, as the second command below shows.
  information.AddParamString(5, L"fallback name");
  information.AddParamUInt(86, 17);
  information.AddParamUInt(0, 100000002);
  FromPartner(information);
  auto partner = session->GetPartnerInformation();
  EXPECT_TRUE(session->partnerInformation.load());
  EXPECT_EQ(partner->firstText, L"first");
  EXPECT_EQ(partner->secondText, L"second");
  EXPECT_EQ(partner->name, L"fallback name");
  EXPECT_EQ(partner->value86, 17u);
  EXPECT_EQ(partner->number, 100000002u);
  ASSERT_EQ(participants.added.size(), 1u);
  EXPECT_EQ(participants.added[0].first, session->sessionId);
  const oxnetwork::MeetingParticipantRecord& added = participants.added[0].second;
  // The participant's identifier combines the number from parameter 0 with the ID of this session.
  EXPECT_EQ(added.identifier, oxhelper::ParticipantIdentifier::FromClientAndSession(
                                  100000002, static_cast<std::int32_t>(session->sessionId)));
  EXPECT_EQ(added.name, L"fallback name");
  EXPECT_EQ(added.roles, 3u);
  EXPECT_EQ(added.streamFeatures, oxhelper::CreateStreamTypeSupportList());

  // A later one without number keeps the number; with parameter 28 it is the name.
  BCommand again = Command(7, 4);
  again.AddParamString(28, L"name");
  again.AddParamString(5, L"not the name");
  FromPartner(again);
  // Fetched again to see the newly published information. Fields missing from the second command
  // differ: number and value86 keep their old values, while firstText becomes empty.
  partner = session->GetPartnerInformation();
  EXPECT_EQ(partner->number, 100000002u);
  EXPECT_EQ(partner->name, L"name");
  EXPECT_EQ(partner->firstText, L"");
  EXPECT_EQ(partner->value86, 17u);
  EXPECT_EQ(participants.added.size(), 2u);

  // A partner that takes meeting commands is announced by the stream manager.
  session->partnerTakesMeetingCommands = true;
  FromPartner(Command(7, 4));
  // Still two: the information was processed, but the receiver itself added no participant this
  // time.
  EXPECT_EQ(participants.added.size(), 2u);
}

TEST_F(OXCommandReceiverTest, RebootAndLogoffOfTheOSSessionKeepTheClocksTime) {
  world.sessions->table.RefreshOwnSession();
  const auto now = boost::posix_time::time_from_string("2026-05-04 03:02:01");
  streamstest::StreamsWorld::utcClock->Set(now);
  for (const std::uint8_t type : {28, 29, 30}) {
    SCOPED_TRACE(static_cast<int>(type));
    // Both times are cleared to not-a-date-time in each round, so a value left by an earlier type
    // cannot satisfy the check.
    world.sessions->table.SetRemoteRebootTime(session->osSessionId, boost::posix_time::ptime());
    world.sessions->table.SetRemoteLogoffTime(session->osSessionId, boost::posix_time::ptime());
    FromPartner(Command(type, 4));
    const auto record = world.sessions->table.GetRecord(session->osSessionId);
    ASSERT_TRUE(record.has_value());
    // 29 sets the logoff time, 28 and 30 set the reboot time.
    EXPECT_EQ(type == 29 ? record->logoffDeadline : record->rebootDeadline, now);
  }
}

TEST_F(OXCommandReceiverTest, WithoutAGuiProcessThePartnerIsAnswered) {
  auto& legacy = streamstest::LegacySender(*session);
  FromPartner(Command(200, 4));
  // The GUI client is connected and takes the command, so the partner gets no answer.
  EXPECT_TRUE(legacy.commands.empty());
  // A session of an OS session without GUI.
  session->osSessionId = world.osSession + 1;
  FromPartner(Command(201, 4));
  FromPartner(Command(99, 4));
  // Two commands went undelivered but one answer was sent: 99, which is for the desktop client
  // alone, is not a case of a missing GUI.
  ASSERT_EQ(legacy.commands.size(), 1u);
  const BCommand& answer = legacy.commands[0];
  EXPECT_EQ(answer.GetCommandType(), 253);
  EXPECT_EQ(answer.GetCommandClass(), 2);
  EXPECT_EQ(answer.GetParamInt(0).second, 2);
  EXPECT_EQ(answer.GetParamInt(1).second, 1001);
  EXPECT_EQ(answer.GetParamInt(7).second, 1);
}

TEST_F(OXCommandReceiverTest, NineAndThirteenReachDirectionControlButTheReplayRunsNoHooks) {
  // The partner asks to change the direction: the handshake takes it, the GUI side sees it.
  BCommand change = Command(9, 4);
  change.AddParamInt(0, 1);
  FromPartner(change);
  EXPECT_EQ(session->directionControl->GetDirectionState(), oxnetwork::DirectionControl::kStateRequestedByPartner);
  EXPECT_EQ(desktop->All(4, 9).size(), 1u);
  FromPartner(Command(13, 4));
  // Type 13 starts the hold. Commands that follow it, such as the 99 below, are counted and kept
  // back from the desktop client.
  EXPECT_EQ(session->directionControl->GetDirectionState(), oxnetwork::DirectionControl::kStateHolding);
  FromPartner(Command(99, 4));
  EXPECT_TRUE(desktop->All(4, 99).empty());
  EXPECT_EQ(session->directionControl->GetHeldCount(), 1u);
  // The forwarding step alone neither holds nor hands on.
  session->directionControl->ReleaseHold();
  receiver.ForwardToGui(Command(13, 4));
  world.Pump();
  EXPECT_NE(session->directionControl->GetDirectionState(), oxnetwork::DirectionControl::kStateHolding);
  // One 13 came through ProcessCommand() and one through ForwardToGui(). The single 99 is the one
  // released from the hold.
  EXPECT_EQ(desktop->All(4, 13).size(), 2u);
  EXPECT_EQ(desktop->All(4, 99).size(), 1u);
}

// 27 (video chat) or 31 (audio call): another session of the OS session that
// holds that kind of meeting gives it up when its participant manager lets
// it, and this session takes the kind, if the guard admits it.
TEST_F(OXCommandReceiverTest, TheCapabilitiesTakeTheMeetingKindOverFromAnotherSession) {
  struct Case {
    const char* name;
    std::uint8_t param;
    bool mayEnd;
  };
  for (const Case& c : {Case{"video, other ends", 27, true}, Case{"audio, other ends", 31, true},
                        Case{"video, other stays", 27, false}, Case{"audio, other stays", 31, false}}) {
    SCOPED_TRACE(c.name);
    const bool video = c.param == 27;
    auto other = world.Session();
    // Two different identifiers, so that the guard's answer below tells which session holds the
    // kind.
    other->meetingIdentifier = oxhelper::MeetingIdentifier(111222333);
    auto mine = world.Session();
    mine->meetingIdentifier = oxhelper::MeetingIdentifier(444555666);
    // The other session takes the kind first and mine is merely in a meeting; the takeover has to
    // start from this state.
    ASSERT_TRUE(video ? other->connectionGuard->EnterJoinedVC() : other->connectionGuard->EnterJoinedAC());
    ASSERT_TRUE(mine->connectionGuard->EnterJoinedMeeting());
    sessiontest::Participants(*other).mayEnd = c.mayEnd;
    BCommand capabilities = Command(49, 4);
    capabilities.AddParamBool(9, true);
    capabilities.AddParamBool(c.param, true);
    // Called directly because FromPartner() would hand the command to the fixture's own session.
    mine->oxCommandReceiver->ProcessCommand(capabilities);
    EXPECT_TRUE(mine->partnerTakesMeetingCommands.load());
    auto& otherControl = streamstest::SessionControlOf(*other);
    auto& myControl = streamstest::SessionControlOf(*mine);
    // Asked through my session, yet it may name the other's meeting: the guards of both sessions
    // share their state.
    const auto held = video ? mine->connectionGuard->GetJoinedVCMeeting() : mine->connectionGuard->GetJoinedACMeeting();
    if (c.mayEnd) {
      EXPECT_EQ(otherControl.ends, std::vector<std::int32_t>{11});
      EXPECT_EQ(held, mine->meetingIdentifier);
      EXPECT_TRUE(myControl.ends.empty());
    } else {
      EXPECT_TRUE(otherControl.ends.empty());
      EXPECT_EQ(held, other->meetingIdentifier);
      // When the other session stays, mine reports state 10 for video or 11 for audio and ends
      // itself with 17. In the takeover it is the other session that ends, with 11.
      EXPECT_EQ(sessiontest::MeetingInfoOf(*mine).states, std::vector<std::int32_t>{video ? 10 : 11});
      EXPECT_EQ(myControl.ends, std::vector<std::int32_t>{17});
    }
    // Both leave so that the shared state is free again. The third case takes the video kind once
    // more and would otherwise meet the holder from the first.
    other->connectionGuard->Leave();
    mine->connectionGuard->Leave();
  }
}

}  // namespace
}  // namespace oxtest::ox_command_receiver_test
