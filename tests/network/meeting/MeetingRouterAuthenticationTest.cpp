/*
 * Checks how a session answers the router's authentication challenges. The first challenge is
 * answered with the stored password; a later one becomes a password question to the GUI side,
 * whose answer leads to a response or to the end of the session. Responses are read from a
 * recording sender, questions and states from world.gui, and session ends from a recording session
 * control. The object under test counts the challenges it has received, so the order of calls
 * within a test decides which path is taken. The edition is global and also changes that path, so
 * the fixture restores it afterwards.
 */
#include "network/meeting/MeetingRouterAuthentication.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/Edition.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "network/session/OXSessionInformation.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/support/LogCapture.h"

namespace oxtest::meeting_router_authentication_test {
namespace {

using oxnetwork::MeetingRouterAuthentication;
using Bytes = std::vector<std::uint8_t>;

// Turns each pair of hex digits into one byte, so "7c44" gives 0x7c and 0x44. A single digit left
// at the end is dropped, and std::stoul throws if a pair does not start with a hex digit.
Bytes RouterAuthenticationTestHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

class MeetingRouterAuthenticationTest : public ::testing::Test {
 protected:
  MeetingRouterAuthenticationTest() : session(world.Session()) {
    // The edition outlives the test, so the old value is kept and put back by the destructor;
    // otherwise later tests would run in the edition set here.
    previousEdition = oxhelper::GetEdition();
    oxhelper::SetEdition(oxhelper::kApplicationEdition);
    // Device ID, salt and password go into the response together with the challenge. Changing one
    // of them here makes the fixed bytes in the first test wrong.
    session->ownDeviceId = 123456789;
    session->meeting.salt = 0x12345678;
    session->meeting.password = L"secret";
    session->meeting.participantText = L"Ann";
    session->meeting.accountId = 77;
    session->ownParticipantIdentifier = oxhelper::ParticipantIdentifier(5, 123456789).ToUInt64();
    session->sessionControl = std::make_unique<sessiontest::RecordingSessionControl>(*session);
    session->meetingRouterAuthentication = std::make_unique<MeetingRouterAuthentication>(*session);
  }
  ~MeetingRouterAuthenticationTest() override { oxhelper::SetEdition(previousEdition); }

  // Looks the object up on each call, because the edition test replaces it in the session and a
  // kept reference would then dangle.
  oxnetwork::IMeetingRouterAuthentication& Authentication() { return *session->meetingRouterAuthentication; }
  sessiontest::RecordingClassHandler& Sent() { return sessiontest::MeetingAuthenticationSender(*session); }
  std::vector<std::int32_t> Ends() {
    // The cast holds because the constructor put a RecordingSessionControl into the session. The
    // list is copied under the lock, so callers compare a copy that no longer changes.
    auto& control = static_cast<sessiontest::RecordingSessionControl&>(*session->sessionControl);
    std::lock_guard lock(control.mutex);
    return control.ends;
  }
  // Without a value, parameter 100 is left out, which is not the same command as one with
  // challenge 0.
  static oxhelper::BCommand Challenge(std::optional<std::uint32_t> challenge) {
    oxhelper::BCommand command(MeetingRouterAuthentication::kTypeRequest);
    command.SetCommandClass(8);
    if (challenge) command.AddParamUInt(100, *challenge);
    return command;
  }
  void Challenge(std::uint32_t challenge) {
    // The explicit optional selects the static overload that builds the command. A plain number
    // would match this very function, which returns nothing.
    auto command = Challenge(std::optional<std::uint32_t>(challenge));
    Authentication().Received_RouterAuthentication(command);
    world.Pump();
  }
  // The GUI side's password requests and meeting states, in order: (type, parameter 1 or -1).
  std::vector<std::pair<int, int>> GuiCommands() {
    world.Pump();
    std::vector<std::pair<int, int>> commands;
    for (const auto& command : world.gui->Received()) {
      if (command->GetCommandClass() != 2) continue;
      const int type = command->GetCommandType();
      if (type != 18 && type != 19) continue;
      // The first question has no parameter 1 and is listed as -1, which keeps it apart from the
      // later ones with 1 and 2.
      commands.emplace_back(type, command->HasParam(1) ? command->GetParamInt(1).second : -1);
    }
    return commands;
  }
  static Bytes Response(const oxhelper::BCommand& command) {
    const auto value = command.GetParamByteArrayWrapper(100);
    return Bytes(value.GetBuffer().get(), value.GetBuffer().get() + value.GetSize());
  }

  sessiontest::ControlWorld world;
  std::shared_ptr<oxnetwork::OXSessionInformation> session;
  std::uint32_t previousEdition = 0;
};

// The response of a known case (its value made independently with PBKDF2),
// with the parameters that go with it; 101 and 102 only when set.
TEST_F(MeetingRouterAuthenticationTest, TheFirstChallengeIsAnsweredAtOnceWithTheStoredPassword) {
  Challenge(0xDEADBEEF);
  ASSERT_EQ(Sent().HandledCount(), 1u);
  const oxhelper::BCommand answer = Sent().Handled()[0];
  EXPECT_EQ(answer.GetCommandClass(), 8);
  EXPECT_EQ(answer.GetCommandType(), 5);
  // Compared with fixed bytes instead of DeriveResponse, so an error in the derivation itself
  // shows up here; the other tests compare with DeriveResponse.
  EXPECT_EQ(Response(answer),
            RouterAuthenticationTestHex("7c44311df2296f28db9961ff3a79f682bd2fa19a974c7eb335bbc9b5a14140f6"));
  EXPECT_FALSE(answer.HasParam(101));
  EXPECT_FALSE(answer.HasParam(102));
  EXPECT_TRUE(answer.HasParam(106));
  EXPECT_EQ(answer.GetParamInt(106).second, 77);
  EXPECT_TRUE(answer.HasParam(107));
  EXPECT_EQ(answer.GetParamString(105).second, L"Ann");
  // The identifier travels as 8 raw bytes and is turned back into a number before it is compared.
  const auto pid = answer.GetParamByteArrayWrapper(104);
  ASSERT_EQ(pid.GetSize(), 8);
  EXPECT_EQ(oxhelper::ParticipantIdentifier::FromParamValue(8, pid.GetBuffer().get()).ToUInt64(),
            session->ownParticipantIdentifier);
  // The stored password was enough, so the GUI side was neither asked nor told a state.
  EXPECT_TRUE(GuiCommands().empty());
  EXPECT_EQ(Authentication().GetRequestCount(), 1);
  EXPECT_EQ(session->GetRouterAuthenticationRounds(), 1);

  // Set only after the first answer, so that the same test sees 101 and 102 both absent and
  // present.
  session->meeting.accessKey = 4711;
  session->meeting.loginAtDeviceId = 99;
  Sent().ClearHandled();
  auto answerWithPassword = oxhelper::BCommand(19);
  answerWithPassword.SetCommandClass(2);
  answerWithPassword.AddParamString(2, L"secret");
  // A new challenge gives a new response; the GUI's answer reaches the member through the session.
  Challenge(0xDEADBEF0);
  // The answer has to come after the challenge, since this second challenge waits for a password
  // and is not answered by itself.
  session->ReceivedRouterAuthenticationAnswer(answerWithPassword);
  ASSERT_EQ(Sent().HandledCount(), 1u);
  const oxhelper::BCommand second = Sent().Handled()[0];
  EXPECT_EQ(Response(second).size(), 32u);
  // Password, salt and device ID are the same as before, so the difference comes from the
  // challenge alone.
  EXPECT_NE(Response(second), Response(answer));
  EXPECT_EQ(second.GetParamInt(101).second, 4711);
  EXPECT_EQ(second.GetParamInt(102).second, 99);
}

// Later challenges ask the GUI side: without parameter 1, then 1, then 2.
// An empty password is still answered; no password gives up.
TEST_F(MeetingRouterAuthenticationTest, LaterChallengesAskTheGuiSideAndAMissingPasswordEndsTheSession) {
  // Challenge 1 uses up the stored password. Challenges 2, 3 and 4 each bring one question and no
  // response, so one response and three questions are expected.
  Challenge(1);
  Challenge(2);
  Challenge(3);
  Challenge(4);
  EXPECT_EQ(GuiCommands(), (std::vector<std::pair<int, int>>{{19, -1}, {19, 1}, {19, 2}}));
  const auto request = world.gui->Last(2, 19);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->GetParamUInt(252).second, session->sessionId);
  EXPECT_EQ(Sent().HandledCount(), 1u);

  oxhelper::BCommand empty(19);
  empty.SetCommandClass(2);
  // An empty text in parameter 2 is a password; only a missing parameter 2 means that none was
  // given.
  empty.AddParamString(2, L"");
  Authentication().Received_PasswordAnswer(empty);
  ASSERT_EQ(Sent().HandledCount(), 2u);
  // The response belongs to the latest challenge, 4, not to the one that brought the first
  // question.
  EXPECT_EQ(Response(Sent().Handled()[1]),
            MeetingRouterAuthentication::DeriveResponse(L"", 0x12345678, 123456789, 4));
  // The password from the GUI side replaces the stored "secret", even when it is empty.
  EXPECT_EQ(session->meeting.password, L"");
  EXPECT_TRUE(Ends().empty());

  world.gui->ClearReceived();
  oxhelper::BCommand gaveUp(19);
  gaveUp.SetCommandClass(2);
  // Giving up sends meeting state 0 to the GUI side and ends the session with 17; no further
  // response goes out.
  Authentication().Received_PasswordAnswer(gaveUp);
  EXPECT_EQ(GuiCommands(), (std::vector<std::pair<int, int>>{{18, 0}}));
  EXPECT_EQ(Ends(), std::vector<std::int32_t>{17});
  EXPECT_EQ(Sent().HandledCount(), 2u);
}

// In the editions that join with a known password only, a second challenge
// gives up at once and the GUI's answers are not taken.
TEST_F(MeetingRouterAuthenticationTest, EditionsWithoutPasswordQuestionsGiveUpAtTheSecondChallenge) {
  for (const std::uint32_t edition : {2u, 3u, 4u, 12u, 27u}) {
    SCOPED_TRACE(edition);
    oxhelper::SetEdition(edition);
    // A new object starts counting from zero, so challenge 1 is a first challenge again in each
    // edition. It is built after the edition is set.
    session->meetingRouterAuthentication = std::make_unique<MeetingRouterAuthentication>(*session);
    auto& control = static_cast<sessiontest::RecordingSessionControl&>(*session->sessionControl);
    {
      // The inner block frees the mutex before the challenges run, because Ends locks the same
      // one. The session control is shared by the rounds, so its ends must be cleared.
      std::lock_guard lock(control.mutex);
      control.ends.clear();
    }
    world.gui->ClearReceived();
    Sent().ClearHandled();
    LogCapture log;
    Challenge(1);
    Challenge(2);
    EXPECT_TRUE(log.Contains(L"MeetingRouterAuthentication[" + std::to_wstring(session->remoteSessionId) +
                                 L"]::Received_RouterAuthentication() Password was wrong in Kindquay. Should not "
                                 L"happend with MeetingPennyfold!",
                             300));
    EXPECT_EQ(GuiCommands(), (std::vector<std::pair<int, int>>{{18, 0}}));
    EXPECT_EQ(Ends(), std::vector<std::int32_t>{17});
    // The second challenge is counted although no question was sent for it.
    EXPECT_EQ(Authentication().GetRequestCount(), 2);
    oxhelper::BCommand answer(19);
    answer.SetCommandClass(2);
    answer.AddParamString(2, L"other");
    Authentication().Received_PasswordAnswer(answer);
    // The one response is that of the first challenge; the password "other" produced none.
    EXPECT_EQ(Sent().HandledCount(), 1u);
  }
}

// A challenge without parameter 100 is answered to the challenge 0; a later
// one in a session without a session ID gives up.
TEST_F(MeetingRouterAuthenticationTest, AMissingChallengeIsZeroAndASessionWithoutIdGivesUp) {
  auto command = Challenge(std::nullopt);
  // Called directly, because the short helper always puts in a challenge value.
  Authentication().Received_RouterAuthentication(command);
  ASSERT_EQ(Sent().HandledCount(), 1u);
  EXPECT_EQ(Response(Sent().Handled()[0]),
            MeetingRouterAuthentication::DeriveResponse(L"secret", 0x12345678, 123456789, 0));
  // Cleared only after the first challenge, so that the next one is a later challenge, the kind
  // that would need the GUI side. The log text uses remoteSessionId, which stays as it was.
  session->sessionId = 0;
  LogCapture log;
  Challenge(9);
  EXPECT_TRUE(log.Contains(L"MeetingRouterAuthentication[" + std::to_wstring(session->remoteSessionId) +
                               L"]::Received_RouterAuthentication() OXSession unknown, aborting",
                           200));
  EXPECT_EQ(Ends(), std::vector<std::int32_t>{17});
}

}  // namespace
}  // namespace oxtest::meeting_router_authentication_test
