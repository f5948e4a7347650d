/*
 * Checks what becomes of ask-confirmation commands (type 22, class 4) that arrive from a partner
 * or leave from the GUI. Param 1 holds the kind, param 2 the answer, param 3 the subject, and
 * param 4 comes with a refusal. The sessions come from one ControlWorld and their connection
 * guards affect each other: a role held by one session decides what another can take. A test
 * therefore sets up the neighbour's role first, sends the command, and then compares the sender,
 * the GUI and the guard.
 */
#include "network/session/AskConfirmationWatcher.h"

#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace oxtest::ask_confirmation_watcher_test {
namespace {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using oxnetwork::OXSessionInformation;
using sessiontest::Command;
using sessiontest::ControlWorld;
using sessiontest::ParamBytes;
using sessiontest::ParticipantBytes;

const ParticipantIdentifier kPartner = ParticipantIdentifier::FromClientAndSession(5555, 66);
const ParticipantIdentifier kOwn = ParticipantIdentifier::FromClientAndSession(123456789, 77);
const ParticipantIdentifier kThird = ParticipantIdentifier::FromClientAndSession(8888, 99);

// An ask-confirmation command of the kind from the participant, with an
// answer and a subject when given.
BCommand Ask(std::int32_t kind, std::optional<bool> answer, std::optional<ParticipantIdentifier> subject = {}) {
  BCommand command = Command(22, 4);
  command.AddParamInt(1, kind);
  // Param 2 is what separates an answer from a question, so it is left out altogether when there
  // is no answer.
  if (answer) command.AddParamBool(2, *answer);
  if (subject) subject->WriteParam(command, 3);
  // A reply to a question is addressed to this source participant, so it has to be set.
  command.SetSourceParticipant(kPartner);
  return command;
}

class AskConfirmationWatcherTest : public ::testing::Test {
 protected:
  // With the own participant fixed to kOwn, a command whose subject is kOwn is about this device.
  std::shared_ptr<OXSessionInformation> Session() {
    auto session = world.Session();
    sessiontest::Participants(*session).own = kOwn;
    return session;
  }
  // Another session of the OS session hosts a meeting, or is a remote control.
  std::shared_ptr<OXSessionInformation> Neighbour(bool hosting) {
    auto neighbour = world.Session();
    neighbour->meetingIdentifier = oxhelper::MeetingIdentifier(4711);
    EXPECT_TRUE(hosting ? neighbour->connectionGuard->TrySetHostMeeting()
                        : neighbour->connectionGuard->EnterIncomingRemoteControl());
    return neighbour;
  }
  // Offered to the OX command receiver; true when a filter consumed it.
  static bool FromPartner(const OXSessionInformation& session, BCommand command) {
    // The receiver counts what gets past the filters, so an unchanged count means that a filter
    // took the command.
    const std::size_t before = sessiontest::OXReceiver(session).HandledCount();
    session.oxCommandReceiver->ProcessCommand(command);
    return sessiontest::OXReceiver(session).HandledCount() == before;
  }

  ControlWorld world;
};

// Kind 10 is settled without asking the user. With a free guard the session takes the incoming
// remote control role and confirms; while a neighbour hosts a meeting it refuses, with param 4 set
// to 1, and its own role stays none.
TEST_F(AskConfirmationWatcherTest, TheNetworkOnlyQuestionIsAnsweredFromTheGuard) {
  struct Case {
    const char* name;
    bool hostedMeeting;
    bool confirmed;
  };
  for (const Case& c : {Case{"free", false, true}, Case{"a hosted meeting", true, false}}) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<OXSessionInformation> host;
    if (c.hostedMeeting) host = Neighbour(true);
    auto session = Session();
    LogCapture log;
    EXPECT_TRUE(FromPartner(*session, Ask(10, std::nullopt)));
    EXPECT_TRUE(log.Contains(L"DC: Received ChangeDirAskNetworkOnly", 100));
    const auto answers = sessiontest::OXSender(*session).Handled();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].GetCommandType(), 22);
    EXPECT_EQ(answers[0].GetCommandClass(), 4);
    EXPECT_EQ(answers[0].GetTargetParticipant(), kPartner);
    EXPECT_EQ(answers[0].GetParamInt(1).second, 10);
    EXPECT_EQ(answers[0].GetParamBool(2), std::make_pair(1u, c.confirmed));
    EXPECT_EQ(answers[0].HasParam(4), !c.confirmed);
    if (!c.confirmed) EXPECT_EQ(answers[0].GetParamInt(4).second, 1);
    EXPECT_EQ(session->connectionGuard->GetEntry().role,
              c.confirmed ? oxnetwork::kGuardRoleIncomingRemoteControl : oxnetwork::kGuardRoleNone);
    // Both roles are given up, so that the next case starts from a free guard.
    session->connectionGuard->Leave();
    if (host) host->connectionGuard->Leave();
  }
}

// Answers are observed and not consumed, so each call returns false and nothing is sent in reply.
// The guard changes once, from hosted to joined meeting, on the confirmed kind 7; the confirmed
// kind 10 and the declined kind 7 before it leave the role alone.
TEST_F(AskConfirmationWatcherTest, AnswersFromThePartnerPassAndAConfirmedHandOverJoinsTheHostedMeeting) {
  auto session = Session();
  session->meetingIdentifier = oxhelper::MeetingIdentifier(4711);
  ASSERT_TRUE(session->connectionGuard->TrySetHostMeeting());
  LogCapture log;
  EXPECT_FALSE(FromPartner(*session, Ask(10, true)));
  EXPECT_TRUE(log.Contains(L"DC: ChangeDirAskNetworkOnly received answer. Confirmed: 1", 70));
  EXPECT_FALSE(FromPartner(*session, Ask(7, false)));
  EXPECT_TRUE(log.Contains(L"DC: AllowPresenterHandOver received answer. Confirmed : 0", 70));
  EXPECT_EQ(session->connectionGuard->GetEntry().role, oxnetwork::kGuardRoleHostedMeeting);
  EXPECT_FALSE(FromPartner(*session, Ask(7, true)));
  EXPECT_EQ(session->connectionGuard->GetEntry().role, oxnetwork::kGuardRoleJoinedMeeting);
  EXPECT_TRUE(sessiontest::OXSender(*session).Handled().empty());
  // Other kinds are not looked at.
  EXPECT_FALSE(FromPartner(*session, Ask(3, std::nullopt)));
}

// While a neighbour is under remote control, a kind 7 question about kOwn is passed to the GUI and
// gets no reply yet. One about somebody else is refused at once: the refusal goes to the subject,
// or to the asking partner when the subject is a default identifier.
TEST_F(AskConfirmationWatcherTest, AHandOverQuestionDuringARemoteControlGoesToTheUserOrIsRefused) {
  struct Case {
    const char* name;
    std::optional<ParticipantIdentifier> subject;
    bool toGui;
    ParticipantIdentifier refusedTo;
  };
  const Case cases[] = {
      {"about this device", kOwn, true, {}},
      {"about another participant", kThird, false, kThird},
      {"about nobody named", ParticipantIdentifier(), false, kPartner},
  };
  // One remote control serves all three cases and must be in place before the first question;
  // giving it up after the loop is what lets the last question pass.
  auto remoteControl = Neighbour(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = Session();
    // The cases share one GUI, so commands left from an earlier case would be counted again.
    world.gui->ClearReceived();
    LogCapture log;
    EXPECT_TRUE(FromPartner(*session, Ask(7, std::nullopt, c.subject)));
    world.Pump();
    EXPECT_TRUE(log.Contains(L"DC: Received AllowPresenterHandOver", 100));
    const auto atGui = world.gui->All(4, 22);
    const auto refusals = sessiontest::OXSender(*session).Handled();
    ASSERT_EQ(atGui.size(), c.toGui ? 1u : 0u);
    ASSERT_EQ(refusals.size(), c.toGui ? 0u : 1u);
    if (c.toGui) {
      // Param 252 tells the GUI which session is asking, and param 2 must be absent because the
      // question is still open.
      EXPECT_EQ(atGui[0]->GetParamInt(252).second, static_cast<std::int32_t>(session->sessionId));
      EXPECT_FALSE(atGui[0]->HasParam(2));
      continue;
    }
    EXPECT_EQ(refusals[0].GetTargetParticipant(), c.refusedTo);
    EXPECT_EQ(refusals[0].GetParamInt(1).second, 7);
    EXPECT_EQ(refusals[0].GetParamBool(2), std::make_pair(1u, false));
    EXPECT_EQ(refusals[0].GetParamInt(4).second, 1);
    // The refusal returns the subject just as it came, even the default identifier of the third
    // case.
    EXPECT_EQ(ParamBytes(refusals[0], 3), ParticipantBytes(*c.subject));
  }
  // Without a remote control in the OS session the question passes.
  remoteControl->connectionGuard->Leave();
  auto session = Session();
  EXPECT_FALSE(FromPartner(*session, Ask(7, std::nullopt, kOwn)));
}

// Here the confirmation goes the other way, from the GUI to the partner. With a free guard the
// session becomes the meeting host and the confirmation leaves as it is. If a neighbour already
// hosts, param 2 leaves as false with param 4 added, and the GUI gets a copy of the refusal when
// the subject is kOwn.
TEST_F(AskConfirmationWatcherTest, AConfirmedHandOverThatTheGuardCannotHonourLeavesAsARefusal) {
  struct Case {
    const char* name;
    bool neighbourHosts;
    ParticipantIdentifier subject;
    bool refused;
    bool copyToGui;
  };
  const Case cases[] = {
      {"free", false, kOwn, false, false},
      {"another session hosts, about this device", true, kOwn, true, true},
      {"another session hosts, about another", true, kThird, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<OXSessionInformation> neighbour;
    if (c.neighbourHosts) neighbour = Neighbour(true);
    auto session = Session();
    // 815 differs from the 4711 set by Neighbour, so the two sessions belong to different
    // meetings.
    session->meetingIdentifier = oxhelper::MeetingIdentifier(815);
    world.gui->ClearReceived();
    LogCapture log;
    BCommand confirmation = Command(22, 4);
    confirmation.AddParamInt(1, 7);
    confirmation.AddParamBool(2, true);
    c.subject.WriteParam(confirmation, 3);
    world.SendFromGui(*world.gui, confirmation, *session);

    const auto sent = sessiontest::OXSender(*session).Handled();
    // One command in each case: the refusal takes the place of the confirmation and does not
    // follow it.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetParamBool(2).second, !c.refused);
    EXPECT_EQ(sent[0].HasParam(4), c.refused);
    EXPECT_EQ(log.Contains(L"::ObserveOutgoingAskConfirmation(): presenter handover ok", 70), !c.refused);
    EXPECT_EQ(log.Contains(L"::ObserveOutgoingAskConfirmation(): !TrySetHostMeeting", 200), c.refused);
    const auto copies = world.gui->All(4, 22);
    ASSERT_EQ(copies.size(), c.copyToGui ? 1u : 0u);
    if (c.copyToGui) {
      EXPECT_EQ(copies[0]->GetParamBool(2).second, false);
      EXPECT_EQ(copies[0]->GetParamInt(252).second, static_cast<std::int32_t>(session->sessionId));
    }
    EXPECT_EQ(session->connectionGuard->GetEntry().role,
              c.refused ? oxnetwork::kGuardRoleNone : oxnetwork::kGuardRoleHostedMeeting);
    session->connectionGuard->Leave();
    if (neighbour) neighbour->connectionGuard->Leave();
  }
}

}  // namespace
}  // namespace oxtest::ask_confirmation_watcher_test
