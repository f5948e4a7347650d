/*
 * Checks a session's direction control, which settles whether the GUI process (kind 2) or the
 * desktop process (kind 4) serves the session and which side presents. It filters the OX and
 * meeting commands passing through the session's receivers and senders, and handles session
 * commands sent by the GUI. Requests and answers move a small state machine; during a change the
 * partner's OX commands are held, then forwarded in order of arrival once the hold is released.
 * The tests feed in commands, pump the world where work is queued, and read what the scripted
 * processes, receivers and managers recorded.
 */
#include "network/session/DirectionControl.h"

#include "encryption/crypto/CAESEncryption.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::direction_control_test {
namespace {

using oxhelper::BCommand;
using oxhelper::CarrierType;
using oxhelper::ParticipantIdentifier;
using oxnetwork::DirectionControl;
using oxnetwork::OXSessionInformation;
using sessiontest::Command;
using sessiontest::ControlWorld;
using sessiontest::ParamBytes;

const ParticipantIdentifier kPartner = ParticipantIdentifier::FromClientAndSession(5555, 66);
// Both halves have bytes that all differ, so a swapped order shows up in the wire bytes checked
// later: 123456789 is 0x075BCD15.
const ParticipantIdentifier kOwn = ParticipantIdentifier::FromClientAndSession(123456789, 0x01020304);

// A partner's OX command, numbered in parameter 1.
BCommand Numbered(std::uint8_t type, std::int32_t number) {
  BCommand command = Command(type, 4);
  command.AddParamInt(1, number);
  return command;
}

std::vector<std::int32_t> Numbers(const std::vector<BCommand>& commands) {
  std::vector<std::int32_t> numbers;
  for (const BCommand& command : commands) numbers.push_back(command.GetParamInt(1).second);
  return numbers;
}

ParticipantIdentifier TargetOf(const BCommand& command) {
  // The header parameters are read into a copy, so the recorded command stays const and unchanged
  // for later checks.
  BCommand copy = command;
  copy.ReadHeaderParam();
  return copy.GetTargetParticipant();
}

class DirectionControlTest : public ::testing::Test {
 protected:
  DirectionControl& DirectionOf(const OXSessionInformation& session) { return *session.directionControl; }
  // Another session of the OS session hosts a meeting.
  std::shared_ptr<OXSessionInformation> HostAMeeting() {
    auto host = world.Session();
    host->meetingIdentifier = oxhelper::MeetingIdentifier(4711);
    // The refusal under test depends on this role being taken; a failure here explains the
    // failures that follow in the calling test.
    EXPECT_TRUE(host->connectionGuard->TrySetHostMeeting());
    return host;
  }
  // Takes the command by value because ProcessCommand needs an lvalue and its filters get a
  // mutable reference; the caller can pass a temporary.
  void FromPartner(const OXSessionInformation& session, BCommand command) {
    session.oxCommandReceiver->ProcessCommand(command);
  }

  ControlWorld world;
};

TEST_F(DirectionControlTest, AnAcceptedChangeToServerThatTheGuardRefusesNeverReachesThePartner) {
  auto host = HostAMeeting();
  auto session = world.Session();
  BCommand accept = Command(9, 4);
  accept.AddParamInt(0, 1);
  // Parameter 0 set to 1 accepts the change, and parameter 1 set to true makes it a change to
  // server. That needs the incoming remote control role, which the guard refuses while the other
  // session hosts a meeting.
  accept.AddParamBool(1, true);
  accept.SetSourceParticipant(kPartner);
  world.SendFromGui(*world.gui, accept, *session);

  EXPECT_EQ(sessiontest::OXSender(*session).HandledCount(), 0u);
  // In place of forwarding the acceptance, the control answers the GUI with a command of the same
  // class and type, addressed to the partner, in which parameter 0 is 0.
  const auto refusals = world.gui->All(4, 9);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(TargetOf(*refusals[0]), kPartner);
  EXPECT_EQ(refusals[0]->GetParamInt(0).second, 0);
  EXPECT_EQ(refusals[0]->GetParamInt(2).second, 1);
  EXPECT_EQ(refusals[0]->GetParamInt(252).second, static_cast<std::int32_t>(session->sessionId));
  // The refused command must not count as a request of this side, or the session would wait for an
  // answer to something the partner never received.
  EXPECT_EQ(DirectionOf(*session).GetDirectionState(), DirectionControl::kStateIdle);
}

TEST_F(DirectionControlTest, AcceptingAChangeTakesOrGivesBackTheRemoteControlRole) {
  auto session = world.Session();
  LogCapture log;
  BCommand toServer = Command(9, 4);
  toServer.AddParamInt(0, 1);
  toServer.AddParamBool(1, true);
  session->oxCommandSender->ProcessCommand(toServer);
  EXPECT_TRUE(log.Contains(L"::FilterOutgoingOXCommands(): DirectionChange to server accepted", 70));
  EXPECT_EQ(session->connectionGuard->GetEntry().role, oxnetwork::kGuardRoleIncomingRemoteControl);
  EXPECT_EQ(sessiontest::OXSender(*session).HandledCount(), 1u);
  // No request was pending, so an outgoing command with parameter 0 set counts as this side's own
  // request, even though its log line speaks of an acceptance.
  EXPECT_EQ(DirectionOf(*session).GetDirectionState(), DirectionControl::kStateRequestedByMe);

  // Parameter 1 is left out here, and its absence is read as a change to client, which gives the
  // guard role back.
  BCommand toClient = Command(9, 4);
  toClient.AddParamInt(0, 1);
  session->oxCommandSender->ProcessCommand(toClient);
  EXPECT_TRUE(log.Contains(L"::FilterOutgoingOXCommands(): DirectionChange to client accepted", 70));
  EXPECT_EQ(session->connectionGuard->GetEntry().role, oxnetwork::kGuardRoleNone);
  EXPECT_EQ(world.guard->GetRemoteControlCount(static_cast<std::uint32_t>(world.osSession)), 0);
}

TEST_F(DirectionControlTest, ThePartnersCommandsAreHeldUntilTheGuiHasChangedTheDirection) {
  auto desktop = world.Connect(4, 4343);
  auto session = world.Session();
  // The type 13 command itself passes through, as the forwarded 0 shows, and starts the hold; the
  // type 40 commands after it are kept.
  FromPartner(*session, Numbered(13, 0));
  for (std::int32_t number : {1, 2, 3}) FromPartner(*session, Numbered(40, number));
  world.Pump();
  EXPECT_EQ(Numbers(sessiontest::OXReceiver(*session).Forwarded()), std::vector<std::int32_t>{0});
  EXPECT_EQ(DirectionOf(*session).GetHeldCount(), 3u);

  LogCapture log;
  BCommand changed = Command(9, 2);
  // With 0 in parameter 2 the GUI's command toggles the serving process, from 2 to 4 now and back
  // again when it is sent once more below. The value 4 would ask for a local start instead.
  changed.AddParamInt(2, 0);
  world.SendFromGui(*world.gui, changed, *session);
  EXPECT_TRUE(log.Contains(L"::Process_SessionDirectionChange(): Switch direction from 2 to 4", 100));
  EXPECT_EQ(session->sessionKind, OXSessionInformation::kKindDesktop);
  EXPECT_EQ(Numbers(sessiontest::OXReceiver(*session).Forwarded()), (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(DirectionOf(*session).GetHeldCount(), 0u);
  // Forwarded to the process that serves the session now.
  std::vector<BCommand> atDesktop;
  // The serving process has to change before the held commands are released. In the opposite order
  // 1, 2 and 3 would reach the GUI process and be missing here.
  for (const auto& command : desktop->All(4, 40)) atDesktop.push_back(*command);
  EXPECT_EQ(Numbers(atDesktop), (std::vector<std::int32_t>{1, 2, 3}));

  // Released once: a later command passes straight through.
  FromPartner(*session, Numbered(41, 4));
  EXPECT_EQ(Numbers(sessiontest::OXReceiver(*session).Forwarded()), (std::vector<std::int32_t>{0, 1, 2, 3, 4}));

  // Back to the GUI process: the OS session is released.
  world.SendFromGui(*world.gui, changed, *session);
  EXPECT_EQ(session->sessionKind, OXSessionInformation::kKindGui);
  bool released = false;
  // The hub records other commands as well, so a single match on type, mask and OS session is
  // enough.
  for (const auto& sent : world.sessions->hub->sent) {
    released |= sent.command->GetCommandType() == 12 && sent.mask == 4 && sent.osSession == world.osSession;
  }
  EXPECT_TRUE(released);
}

TEST_F(DirectionControlTest, TheHandshakeFollowsBothSidesRequestsAndAnswers) {
  auto desktop = world.Connect(4, 4343);
  struct Case {
    const char* name;
    std::int32_t before;  // reached by a request of that side (0: none)
    bool incoming;
    bool positive;
    std::int32_t after;
    const wchar_t* words;
    std::optional<bool> reported;  // the session-direction command's parameter 7
  };
  // States: 0 nothing pending, 1 requested by me, 2 requested by partner, 3 accepted. An answer
  // counts only when it comes from the side that was asked: in state 1 an incoming 1 leads to 3
  // and an incoming 0 back to 0. In state 0 an outgoing command leads to 1 whatever its parameter
  // 0 says, as the last row shows.
  const Case cases[] = {
      {"partner asks", 0, true, true, 2, L"requested by partner", std::nullopt},
      {"partner denies", 1, true, false, 0, L"denied by partner", std::nullopt},
      {"partner accepts", 1, true, true, 3, L"accepted by partner", true},
      {"I ask", 0, false, true, 1, L"requested by me", std::nullopt},
      {"I deny", 2, false, false, 0, L"denied by me", std::nullopt},
      {"I accept", 2, false, true, 3, L"accepted by me", false},
      {"I answer no request", 0, false, false, 1, L"requested by me", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = world.Session();
    DirectionControl& direction = DirectionOf(*session);
    BCommand request = Command(9, 4);
    request.AddParamInt(0, 1);
    // The starting state is reached through the method under test itself, where false marks a
    // command of this side and true one of the partner.
    if (c.before == 1) direction.AdjustIncomingDataStatus(request, false);
    if (c.before == 2) direction.AdjustIncomingDataStatus(request, true);
    ASSERT_EQ(direction.GetDirectionState(), c.before);
    // The processes live longer than one row, so reports left over from earlier rows are cleared
    // before the reports are counted.
    world.gui->ClearReceived();
    desktop->ClearReceived();

    LogCapture log;
    BCommand answer = Command(9, 4);
    answer.AddParamInt(0, c.positive ? 1 : 0);
    direction.AdjustIncomingDataStatus(answer, c.incoming);
    world.Pump();
    EXPECT_EQ(direction.GetDirectionState(), c.after);
    EXPECT_TRUE(log.Contains(std::wstring(L"::AdjustIncomingDataStatus DirectionChange/MeetingSwitchRole ") + c.words,
                             100));
    // Both processes get the report, not only the one that serves the session.
    for (ScriptedChannelClient* process : {world.gui.get(), desktop.get()}) {
      const auto reports = process->All(2, 9);
      ASSERT_EQ(reports.size(), c.reported ? 1u : 0u);
      if (c.reported) EXPECT_EQ(reports[0]->GetParamBool(7).second, *c.reported);
    }
  }
}

TEST_F(DirectionControlTest, TheSessionDirectionCommandDescribesTheSession) {
  auto desktop = world.Connect(4, 4343);
  auto session = world.Session();
  // The two ids differ so that the test can tell which one is sent: parameter 3 must carry the
  // second, 2222.
  session->partnerClientId = {1111, 2222};
  session->connectionKind = 10;
  session->localNetwork = 1;
  session->sessionMode[0] = 30;
  oxnetwork::PartnerInformation partner;
  partner.number = 77;
  partner.firstText = L"first";
  partner.secondText = L"second";
  partner.name = L"name";
  session->PublishPartnerInformation(partner);
  session->changeMode = true;
  session->partnerTakesMeetingCommands = true;
  session->meetingIdentifier = oxhelper::MeetingIdentifier(123456789);
  session->meetingText = L"meeting";
  // The argument comes back as parameter 7 of the report.
  DirectionOf(*session).SendSessionDirChange(true);
  world.Pump();
  const auto reports = desktop->All(2, 9);
  ASSERT_EQ(reports.size(), 1u);
  const BCommand& report = *reports[0];
  EXPECT_EQ(report.GetParamInt(252).second, static_cast<std::int32_t>(session->sessionId));
  EXPECT_EQ(report.GetParamInt(2).second, 2);
  EXPECT_EQ(report.GetParamUInt(3).second, 2222u);
  EXPECT_EQ(report.GetParamInt(4).second, 10);
  EXPECT_EQ(report.GetParamUInt(5).second, 2u);
  EXPECT_TRUE(report.GetParamBool(7).second);
  EXPECT_EQ(report.GetParamUInt(8).second, 77u);
  EXPECT_TRUE(report.GetParamBool(10).second);
  EXPECT_EQ(report.GetParamInt(11).second, 30);
  EXPECT_EQ(report.GetParamString(12).second, L"first");
  EXPECT_EQ(report.GetParamString(13).second, L"second");
  EXPECT_TRUE(report.GetParamBool(14).second);
  EXPECT_TRUE(report.GetParamBool(15).second);
  EXPECT_EQ(report.GetParamString(17).second, session->meetingIdentifier.ToString());
  EXPECT_EQ(report.GetParamString(18).second, L"meeting");
  // Parameter 21 carries the meeting state and is missing in this first report; the second one,
  // sent after the kind and the state are set, has it with the value 3.
  EXPECT_FALSE(report.HasParam(21));
  EXPECT_EQ(world.gui->All(2, 9).size(), 1u);
  // Sending the report also starts a hold, so the partner's commands wait until the change is
  // complete.
  EXPECT_EQ(DirectionOf(*session).GetDirectionState(), DirectionControl::kStateHolding);

  // Served by the desktop process, the managers hear of it.
  session->sessionKind = OXSessionInformation::kKindDesktop;
  session->meetingState = 3;
  DirectionOf(*session).SendSessionDirChange(false);
  world.Pump();
  EXPECT_EQ(desktop->All(2, 9).back()->GetParamInt(21).second, 3);
  // A single entry proves that the first call, made while the GUI still served the session, did
  // not notify the managers.
  EXPECT_EQ(sessiontest::Participants(*session).processTypes, std::vector<std::uint32_t>{4});
  EXPECT_EQ(sessiontest::Streams(*session).processTypes, std::vector<std::uint32_t>{4});
}

TEST_F(DirectionControlTest, ALocalStartOfAnIncomingSessionIsRefusedToTheGui) {
  auto session = world.Session();
  sessiontest::Participants(*session).own = kOwn;
  // The session is incoming and already has the remote control role, the situation in which a
  // local start is turned down.
  ASSERT_TRUE(session->connectionGuard->EnterIncomingRemoteControl());
  BCommand localStart = Command(9, 2);
  // The value 4 in parameter 2 is what makes this direction change a local start.
  localStart.AddParamInt(2, 4);
  LogCapture log;
  world.SendFromGui(*world.gui, localStart, *session);
  EXPECT_TRUE(log.Contains(L"::Process_SessionDirectionChange(): LocalStart", 70));
  const auto answers = world.gui->All(4, 22);
  ASSERT_EQ(answers.size(), 1u);
  // Source and target are both this device: the answer is made locally and looks to the GUI like a
  // reply to its own request.
  EXPECT_EQ(TargetOf(*answers[0]), kOwn);
  EXPECT_EQ(answers[0]->GetSourceParticipant(), kOwn);
  EXPECT_EQ(answers[0]->GetParamInt(1).second, 7);
  // The whole pair is compared, so the check does not rest on the value false alone.
  EXPECT_EQ(answers[0]->GetParamBool(2), std::make_pair(1u, false));
  EXPECT_EQ(answers[0]->GetParamInt(4).second, 1);
  EXPECT_TRUE(sessiontest::Participants(*session).commands.empty());
}

TEST_F(DirectionControlTest, ALocalStartOfAnOutgoingSessionMakesThisDeviceThePresenter) {
  auto desktop = world.Connect(4, 4343);
  // The argument true makes the session outgoing, and that is what lets the same local start
  // succeed here.
  auto session = world.Session(true);
  auto& participants = sessiontest::Participants(*session);
  participants.own = kOwn;
  participants.roles = 2;
  participants.restricted = true;
  BCommand localStart = Command(9, 2);
  localStart.AddParamInt(2, 4);
  world.SendFromGui(*world.gui, localStart, *session);

  // This device is about to present, so the guard must record it as hosting a meeting.
  EXPECT_EQ(session->connectionGuard->GetEntry().role, oxnetwork::kGuardRoleHostedMeeting);
  EXPECT_EQ(participants.resets, (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}}));
  ASSERT_EQ(desktop->All(2, 9).size(), 1u);
  EXPECT_TRUE(desktop->All(2, 9)[0]->GetParamBool(7).second);
  // The switch of roles goes out through the participant manager as a meeting command of type 6,
  // not through the OX sender.
  ASSERT_EQ(participants.commands.size(), 1u);
  const BCommand& switchRole = participants.commands[0];
  EXPECT_EQ(switchRole.GetCommandType(), 6);
  EXPECT_EQ(switchRole.GetCommandClass(), 6);
  EXPECT_EQ(switchRole.GetParamUInt(100).second, 3u);
  EXPECT_TRUE(switchRole.GetParamBool(102).second);
  // The session id comes first, then the client id, each with its lowest byte first: 0x01020304
  // gives 04 03 02 01 and 0x075BCD15 gives 15 CD 5B 07. Parameters 1 and 2 both name this device.
  const std::vector<std::uint8_t> wire = {0x04, 0x03, 0x02, 0x01, 0x15, 0xCD, 0x5B, 0x07};
  EXPECT_EQ(ParamBytes(switchRole, 1), wire);
  EXPECT_EQ(ParamBytes(switchRole, 2), wire);
  EXPECT_EQ(switchRole.GetParamInt(4), std::make_pair(4u, 0));
  EXPECT_EQ(switchRole.GetParamInt(252).second, static_cast<std::int32_t>(session->sessionId));
  EXPECT_EQ(participants.presenters, (std::vector<std::pair<ParticipantIdentifier, bool>>{{kOwn, true}}));
  EXPECT_EQ(DirectionOf(*session).GetDirectionState(), DirectionControl::kStateHolding);
}

TEST_F(DirectionControlTest, WithoutADesktopProcessTheChangeIsDroppedAndTheOSSessionsSessionsEnd) {
  auto session = world.Session(true);
  // A second session of the same OS session, which takes no part in the change itself, shows that
  // the failure ends every session there and not just the one that asked.
  auto other = world.Session();
  auto remote = world.Remote(*session, {CarrierType::Router});
  auto otherRemote = world.Remote(*other, {CarrierType::Router});
  // Starts a hold so that the failure path has something to release: command 0 passes at once and
  // command 1 waits.
  FromPartner(*session, Numbered(13, 0));
  FromPartner(*session, Numbered(40, 1));

  LogCapture log;
  BCommand localStart = Command(9, 2);
  localStart.AddParamInt(2, 4);
  world.SendFromGui(*world.gui, localStart, *session);
  EXPECT_TRUE(log.Contains(L"::SendSessionDirChange(): could not start desktop process", 400));
  // No report may go out when the desktop process is missing, or the GUI would follow a change
  // that never took place.
  EXPECT_TRUE(world.gui->All(2, 9).empty());
  EXPECT_EQ(ControlWorld::CarrierOf(*remote, CarrierType::Router)->stopReasons, std::vector<std::uint16_t>{7});
  EXPECT_EQ(ControlWorld::CarrierOf(*otherRemote, CarrierType::Router)->stopReasons, std::vector<std::uint16_t>{7});
  // The held command is released.
  EXPECT_EQ(DirectionOf(*session).GetDirectionState(), DirectionControl::kStateIdle);
  EXPECT_EQ(Numbers(sessiontest::OXReceiver(*session).Forwarded()), (std::vector<std::int32_t>{0, 1}));
}

TEST_F(DirectionControlTest, TheSwitchRoleStatesFollowThePresenterHandshake) {
  auto session = world.Session();
  DirectionControl& direction = DirectionOf(*session);
  auto& receiver = sessiontest::MeetingReceiver(*session);
  const auto incoming = [&](std::optional<bool> confirmed) {
    // Parameter 102 is the confirmation. It matters only as the answer to a request of this side;
    // with nothing pending, either value starts a switch by the partner.
    BCommand switchRole = Command(6, 6);
    if (confirmed) switchRole.AddParamBool(102, *confirmed);
    session->meetingCommandReceiver->ProcessCommand(switchRole);
  };
  const auto outgoing = [&]() {
    BCommand switchRole = Command(6, 6);
    session->meetingCommandSender->ProcessCommand(switchRole);
  };

  LogCapture log;
  incoming(true);
  EXPECT_TRUE(log.Contains(L"::FilterIncomingMeetingCommand MeetingSwitchRole started by partner", 70));
  EXPECT_EQ(direction.GetSwitchRoleState(), 2);
  // A second one while the first is pending is swallowed.
  incoming(true);
  EXPECT_EQ(receiver.HandledCount(), 1u);

  // An outgoing switch moves the state to 1 even from 2, and from there the next incoming command
  // is taken as the partner's answer.
  outgoing();
  EXPECT_EQ(direction.GetSwitchRoleState(), 1);
  incoming(false);
  EXPECT_TRUE(log.Contains(L"::FilterIncomingMeetingCommand(): Presenter change refused", 70));
  EXPECT_EQ(direction.GetSwitchRoleState(), 0);
  EXPECT_EQ(sessiontest::Streams(*session).refreshes, 0);

  // The state is 0 again, so this false is no refusal but a new start by the partner, and it
  // reaches the receiver.
  incoming(false);
  outgoing();
  incoming(true);
  EXPECT_TRUE(log.Contains(L"::FilterIncomingMeetingCommand(): New presenter confirmed", 70));
  EXPECT_EQ(sessiontest::Streams(*session).refreshes, 1);
  EXPECT_EQ(direction.GetSwitchRoleState(), 0);
  // Five commands came in and one was swallowed, which leaves four: the first start, the refusal,
  // the second start and the confirmation.
  EXPECT_EQ(receiver.HandledCount(), 4u);
}

TEST_F(DirectionControlTest, AChangeOfModeChoosesThePseudoRouterAndJoinsTheMeeting) {
  struct Case {
    const char* name;
    std::int32_t connectionKind;
    std::optional<std::int32_t> parameter20;
    bool outgoing;
    std::int32_t sessionKind;
    bool joinFlag;
    bool meeting;
    std::vector<std::string> pseudoRouter;
    bool joined;
  };
  // For kind 10, value 5 in parameter 20 starts the pseudo router; with value 4 an outgoing
  // session stops it and an incoming one starts it. For kind 3 the row served by the desktop
  // process starts it and the row served by the GUI stops it. Without the join flag, or with a
  // meeting identifier already set, the pseudo router is left alone and nothing is joined.
  const Case cases[] = {
      {"kind 10, value 5", 10, 5, true, 2, true, false, {"start"}, true},
      {"kind 10, outgoing", 10, 4, true, 2, true, false, {"stop"}, true},
      {"kind 10, incoming", 10, 4, false, 2, true, false, {"start"}, true},
      {"kind 3 of the desktop", 3, std::nullopt, true, 4, true, false, {"start"}, true},
      {"kind 3 of the GUI", 3, std::nullopt, false, 2, true, false, {"stop"}, true},
      {"no join asked", 10, 5, true, 2, false, false, {}, false},
      {"a meeting", 10, 5, true, 2, true, true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = world.Session(c.outgoing);
    session->sessionKind = c.sessionKind;
    if (c.meeting) session->meetingIdentifier = oxhelper::MeetingIdentifier(99);
    BCommand changeMode = Command(3, 2);
    changeMode.AddParamInt(2, c.connectionKind);
    changeMode.AddParamBool(14, c.joinFlag);
    changeMode.AddParamBool(13, true);
    changeMode.AddParamString(15, L"text");
    if (c.parameter20) changeMode.AddParamInt(20, *c.parameter20);
    session->sessionEncryption = std::make_shared<oxhelper::CAESEncryption>();
    session->sessionEncryption->GenerateSessionKeys();
    // The method is called directly, without the GUI's message path, so the session kind set above
    // is the one it works with.
    DirectionOf(*session).Process_SessionChangeMode(changeMode, 4);
    EXPECT_EQ(sessiontest::PseudoRouter(*session).calls, c.pseudoRouter);
    EXPECT_EQ(sessiontest::Streams(*session).joins.size(), c.joined ? 1u : 0u);
    EXPECT_EQ(session->meetingJoined, c.joined);
    // The description, the mode flag and the connection kind are taken over in every row, also in
    // those that neither join nor touch the pseudo router.
    EXPECT_EQ(session->description, L"text");
    EXPECT_TRUE(session->changeMode);
    EXPECT_EQ(session->connectionKind, c.connectionKind);
  }
}

TEST_F(DirectionControlTest, AMeetingModeFromTheGuiNeedsTheDesktopProcess) {
  auto session = world.Session();
  session->partnerClientId = {1111, 2222};
  auto remote = world.Remote(*session, {CarrierType::Router});
  BCommand changeMode = Command(3, 2);
  // Kind 9 can only be served by the desktop process, and none is connected yet.
  changeMode.AddParamInt(2, 9);
  LogCapture log;
  world.SendFromGui(*world.gui, changeMode, *session);
  EXPECT_TRUE(log.Contains(L"::Process_SessionChangeMode(): could not start desktop process", 300));
  // Only the first reason is checked, so the test does not depend on whether the carrier is
  // stopped again afterwards.
  EXPECT_EQ(ControlWorld::CarrierOf(*remote, CarrierType::Router)->stopReasons.front(), 7);

  auto desktop = world.Connect(4, 4343);
  // The first session was ended by the failure, so a new one is used now that a desktop process is
  // there.
  auto served = world.Session();
  served->partnerClientId = {1111, 2222};
  // Starts a hold, so that the idle state at the end proves the change of mode released it.
  FromPartner(*served, Numbered(13, 0));
  world.SendFromGui(*world.gui, changeMode, *served);
  EXPECT_EQ(served->sessionKind, OXSessionInformation::kKindDesktop);
  // The GUI's command is passed on to the desktop process with the partner's second client id,
  // 2222, added as parameter 1.
  const auto passed = desktop->All(2, 3);
  ASSERT_EQ(passed.size(), 1u);
  EXPECT_EQ(passed[0]->GetParamUInt(1).second, 2222u);
  EXPECT_EQ(DirectionOf(*served).GetDirectionState(), DirectionControl::kStateIdle);
}

TEST_F(DirectionControlTest, PresenterModeTellsTheMeetingWhenItsStateAsksForIt) {
  auto desktop = world.Connect(4, 4343);
  auto session = world.Session();
  // State 4 here and state 3 below both make the control tell the meeting; afterwards the state is
  // 2, the same number both commands carry in parameter 100.
  session->meetingState = 4;
  DirectionOf(*session).ChangeToPresenterMode();
  const auto meeting = sessiontest::MeetingSender(*session).Handled();
  ASSERT_EQ(meeting.size(), 1u);
  EXPECT_EQ(meeting[0].GetCommandType(), 25);
  EXPECT_EQ(meeting[0].GetCommandClass(), 6);
  EXPECT_EQ(meeting[0].GetParamInt(100).second, 2);
  EXPECT_EQ(meeting[0].GetParamInt(252).second, static_cast<std::int32_t>(session->sessionId));
  const auto authentication = sessiontest::MeetingAuthenticationSender(*session).Handled();
  ASSERT_EQ(authentication.size(), 1u);
  EXPECT_EQ(authentication[0].GetCommandType(), 15);
  EXPECT_EQ(authentication[0].GetCommandClass(), 8);
  EXPECT_EQ(authentication[0].GetParamInt(100).second, 2);
  EXPECT_EQ(session->meetingState, 2);

  // Without the members the commands are dropped with a line each.
  auto bare = world.Session();
  bare->meetingState = 3;
  // With both senders gone, each command must be dropped with its own log line and no null pointer
  // may be used.
  bare->meetingCommandSender.reset();
  bare->meetingAuthenticationSender.reset();
  LogCapture log;
  DirectionOf(*bare).ChangeToPresenterMode();
  EXPECT_TRUE(log.Contains(L"]: no member for command class 6 type 25, dropped", 300));
  EXPECT_TRUE(log.Contains(L"]: no member for command class 8 type 15, dropped", 300));
}

// A replay forwards outside the mutex: a command that arrives while it runs
// (here from the forwarding itself) queues behind the held ones.
TEST_F(DirectionControlTest, ACommandArrivingDuringTheReplayQueuesBehindTheHeldOnes) {
  auto session = world.Session();
  auto& receiver = sessiontest::OXReceiver(*session);
  // Forwarding to the GUI is switched off, so the test looks only at what the receiver itself
  // records.
  receiver.sendToGui = false;
  DirectionOf(*session).HoldIncomingCommands();
  for (std::int32_t number : {1, 2, 3}) FromPartner(*session, Numbered(40, number));
  bool delivered = false;
  receiver.onForward = [&](const BCommand&) {
    // Forwarding command 4 calls this function again, so the flag lets only the first call send
    // it. std::exchange sets the flag before the nested call is made.
    if (std::exchange(delivered, true)) return;
    FromPartner(*session, Numbered(40, 4));
  };
  DirectionOf(*session).ReleaseHold();
  // The function refers to local variables and has done its work, so it is removed before the next
  // command arrives.
  receiver.onForward = nullptr;
  // Command 4 arrives while command 1 is being forwarded. If it passed straight through, the order
  // would be 1, 4, 2, 3.
  EXPECT_EQ(Numbers(receiver.Forwarded()), (std::vector<std::int32_t>{1, 2, 3, 4}));
  // The replay has to end in the idle state once its queue is empty; otherwise command 5 would
  // stay held.
  FromPartner(*session, Numbered(40, 5));
  EXPECT_EQ(Numbers(receiver.Forwarded()), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
}

// A joining meeting session's pending start runs once per arm: it starts the
// direction on this side (what was held goes to the GUI side); unarmed, or a
// second time, it does nothing.
TEST_F(DirectionControlTest, APendingStartRunsOncePerArm) {
  auto session = world.Session();
  auto& receiver = sessiontest::OXReceiver(*session);
  receiver.sendToGui = false;
  auto& direction = DirectionOf(*session);
  direction.HoldIncomingCommands();
  FromPartner(*session, Numbered(40, 1));
  // Nothing is armed yet, so the call must leave both the hold and the held command as they are.
  direction.RunPendingStart();
  EXPECT_EQ(direction.GetDirectionState(), oxnetwork::DirectionControl::kStateHolding);
  direction.ArmPendingStart();
  direction.RunPendingStart();
  EXPECT_EQ(direction.GetDirectionState(), oxnetwork::DirectionControl::kStateIdle);
  EXPECT_EQ(Numbers(receiver.Forwarded()), (std::vector<std::int32_t>{1}));
  // A new hold makes a second run visible: the arm was used up by the first run, so the state has
  // to stay at holding.
  direction.HoldIncomingCommands();
  direction.RunPendingStart();
  EXPECT_EQ(direction.GetDirectionState(), oxnetwork::DirectionControl::kStateHolding);
}

// The state is tested and a command appended under one mutex hold, and every
// state change is an exchange: while the partner's commands arrive and the
// hold is taken and released on another thread, each command reaches the GUI
// side exactly once and in order.
TEST_F(DirectionControlTest, HoldsAndReleasesOnAnotherThreadLoseNoCommandAndForwardNoneTwice) {
  auto session = world.Session();
  auto& receiver = sessiontest::OXReceiver(*session);
  receiver.sendToGui = false;
  DirectionControl& direction = DirectionOf(*session);
  constexpr std::int32_t kCommands = 5000;
  std::atomic<bool> done{false};
  std::thread toggler([&]() {
    while (!done.load()) {
      direction.HoldIncomingCommands();
      // Gives the sending thread a chance to run while the hold is in force, so that some commands
      // really are queued.
      std::this_thread::yield();
      direction.ReleaseHold();
    }
  });
  // All commands come from this one thread, which is why a strict order from 0 to 4999 can be
  // expected.
  for (std::int32_t number = 0; number < kCommands; ++number) FromPartner(*session, Numbered(40, number));
  done = true;
  // Each pass of the toggler ends with a release, so after the join no replay is still running and
  // the recorded commands can be read without a race.
  toggler.join();
  direction.ReleaseHold();
  std::vector<std::int32_t> expected(kCommands);
  for (std::int32_t number = 0; number < kCommands; ++number) expected[static_cast<std::size_t>(number)] = number;
  EXPECT_EQ(Numbers(receiver.Forwarded()), expected);
  EXPECT_EQ(direction.GetHeldCount(), 0u);
}

// The partner feeds the held commands and only the GUI's answer releases
// them: past the cap the session ends with reason 0 and one line.
TEST(DirectionControlCapTest, HeldCommandsPastTheCapEndTheSession) {
  // The commands differ only in the value of an integer parameter, so they share one size and
  // exactly three of them fill the cap.
  const std::size_t commandSize = Numbered(40, 0).GetSerializedSize();
  ControlWorld world(3 * commandSize);
  auto session = world.Session();
  auto remote = world.Remote(*session, {CarrierType::Router});
  DirectionControl& direction = *session->directionControl;
  direction.HoldIncomingCommands();
  LogCapture log;
  for (std::int32_t number = 0; number < 3; ++number) {
    BCommand command = Numbered(40, number);
    session->oxCommandReceiver->ProcessCommand(command);
  }
  // The cap may be reached but not passed: three commands fill it completely and the session goes
  // on.
  EXPECT_EQ(direction.GetHeldBytes(), 3 * commandSize);
  EXPECT_TRUE(ControlWorld::CarrierOf(*remote, CarrierType::Router)->stopReasons.empty());
  // Command 3 is the first to pass the cap and ends the session. Commands 4 and 5 check that later
  // ones neither grow the queue nor end the session or log a second time.
  for (std::int32_t number = 3; number < 6; ++number) {
    BCommand command = Numbered(40, number);
    session->oxCommandReceiver->ProcessCommand(command);
    EXPECT_LE(direction.GetHeldBytes(), 3 * commandSize);
  }
  world.Pump();
  EXPECT_EQ(ControlWorld::CarrierOf(*remote, CarrierType::Router)->stopReasons, std::vector<std::uint16_t>{0});
  int lines = 0;
  for (const auto& [level, text] : log.Lines()) {
    lines += level == 400 && text.find(L"::FilterIncomingOXCommands(): the held commands pass") != std::wstring::npos;
  }
  EXPECT_EQ(lines, 1);
  // Ending the session must not replay the queue: none of the held commands may reach the
  // receiver.
  EXPECT_TRUE(sessiontest::OXReceiver(*session).Forwarded().empty());
}

}  // namespace
}  // namespace oxtest::direction_control_test
