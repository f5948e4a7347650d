/*
 * Checks how meeting and conference information from the network side becomes commands for the GUI
 * side. The fixture fills a session with known values and builds the object under test on it; the
 * tests then hand it class 8 commands, or ask for a state directly, and read the class 2 commands
 * that world.gui collected after a pump. The session is the shared state: received types and data
 * are stored there and go out again with the next state. Received commands pile up in world.gui,
 * so a test clears them before it checks the next step.
 */
#include "network/meeting/MeetingInfo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "network/session/OXSessionInformation.h"
#include "tests/network/session/SessionControlWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::meeting_info_test {
namespace {

using oxnetwork::MeetingInfo;

oxhelper::CByteArrayWrapper MeetingInfoTestBytes(const std::vector<std::uint8_t>& bytes) {
  return oxhelper::CByteArrayWrapper(bytes.data(), bytes.size());
}

// Gives each test a fresh session whose values turn up again in the expected parameters: the
// meeting identifier and password with a state, the GUID and device ID with the information
// command.
class MeetingInfoTest : public ::testing::Test {
 protected:
  MeetingInfoTest() : session(world.Session()), info(std::make_unique<MeetingInfo>(*session)) {
    session->meetingIdentifier = oxhelper::MeetingIdentifier(123456789);
    session->meeting.password = L"pw";
    session->sessionGuid = L"{guid}";
    session->ownDeviceId = 100000001;
    // Bit 4 is left out here. Only the desktop test adds it, and it expects 4 instead of 3 as the
    // opening state.
    session->defaultProcessTypes = 2;
  }
  ~MeetingInfoTest() override { info.reset(); }

  // What the GUI got of the meeting information's commands, in order: (type, state or -1).
  std::vector<std::pair<int, int>> GuiCommands() {
    // Pumping comes before reading, so that commands still under way to the GUI side are counted
    // too.
    world.Pump();
    std::vector<std::pair<int, int>> commands;
    for (const auto& command : world.gui->Received()) {
      if (command->GetCommandClass() != 2) continue;
      const int type = command->GetCommandType();
      if (type != 18 && type != 21 && type != 33) continue;
      // Only type 18 holds a state in parameter 1. In type 33 the same parameter is the meeting
      // identifier, so -1 is put in its place to keep the expected lists short.
      commands.emplace_back(type, type == 18 ? command->GetParamInt(1).second : -1);
    }
    return commands;
  }
  std::shared_ptr<oxhelper::BCommand> Last(std::uint8_t type) {
    world.Pump();
    return world.gui->Last(2, type);
  }
  // Builds the class 8, type 3 command that ReceivedMeetingInfo takes. An empty optional leaves
  // its parameter out, which is a case of its own: the third information below has no 101 at all.
  static oxhelper::BCommand Information(std::optional<bool> started, std::optional<std::int32_t> type,
                                        std::optional<std::vector<std::uint8_t>> data = std::nullopt) {
    oxhelper::BCommand command(3);
    command.SetCommandClass(8);
    if (started) command.AddParamBool(101, *started);
    if (type) command.AddParamInt(102, *type);
    if (data) command.AddParam(100, MeetingInfoTestBytes(*data));
    return command;
  }

  // Members are built in this order and destroyed in reverse: the session comes from world, and
  // info is built on the session, so info must stay last.
  sessiontest::ControlWorld world;
  std::shared_ptr<oxnetwork::OXSessionInformation> session;
  std::unique_ptr<MeetingInfo> info;
};

// The password goes with state 7 always and with state 5 when the session
// includes it; the meeting data and a known type go with every state.
TEST_F(MeetingInfoTest, AMeetingStateCarriesWhatTheSessionKnows) {
  // The last two rows separate the two password rules: state 7 sends it with includePassword
  // false, while state 6 leaves it out with includePassword true.
  const struct {
    const char* name;
    std::int32_t state;
    bool includePassword;
    bool withData;
    std::optional<std::int32_t> type;
    bool password;
  } cases[] = {
      {"authenticated", 5, false, false, std::nullopt, false},
      {"authenticated, password included", 5, true, true, 2, true},
      {"organizer present", 7, false, false, 4, true},
      {"waiting", 6, true, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, Last(18) could return the command of the row before and hide a state that was
    // not sent.
    world.gui->ClearReceived();
    session->meeting.includePassword = c.includePassword;
    session->meeting.data = c.withData ? MeetingInfoTestBytes({1, 2, 3}) : oxhelper::CByteArrayWrapper();
    session->meeting.type = c.type;
    info->SendMeetingState(c.state);
    const auto state = Last(18);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->GetParamInt(1).second, c.state);
    EXPECT_EQ(state->GetParamUInt(252).second, session->sessionId);
    EXPECT_EQ(state->HasParam(2), c.withData);
    // Parameters 3 and 4, the password and the meeting identifier, are both there or both absent.
    EXPECT_EQ(state->HasParam(3), c.password);
    EXPECT_EQ(state->HasParam(4), c.password);
    if (c.password) {
      EXPECT_EQ(state->GetParamString(3).second, L"pw");
      EXPECT_EQ(state->GetParamInt(4).second, 123456789);
    }
    EXPECT_EQ(state->HasParam(5), c.type.has_value());
    if (c.type) EXPECT_EQ(state->GetParamInt(5).second, *c.type);
  }
}

// The first information: state 3, then 6, then the information command;
// later ones only 9 or 6. A known video-chat type is kept, a type 2 replaced;
// an information without data clears the data.
TEST_F(MeetingInfoTest, TheFirstInformationIsAnnouncedOnceAndEveryOneGivesTheMeetingsState) {
  auto first = Information(false, 2, std::vector<std::uint8_t>{9});
  info->ReceivedMeetingInfo(first);
  // The opening state 3 and the command 33 belong to the first information; the 6 between them
  // follows from started being false.
  EXPECT_EQ(GuiCommands(), (std::vector<std::pair<int, int>>{{18, 3}, {18, 6}, {33, -1}}));
  const auto announced = Last(33);
  ASSERT_TRUE(announced);
  EXPECT_EQ(announced->GetParamInt(252).second, static_cast<std::int32_t>(session->sessionId));
  // Parameters 4, 3 and 6 are 5, 3 and 2 here. The desktop test, with other process types, started
  // flag and meeting type, expects 4, 1 and 0.
  EXPECT_EQ(announced->GetParamInt(4).second, 5);
  EXPECT_EQ(announced->GetParamInt(3).second, 3);
  EXPECT_EQ(announced->GetParamInt(1).second, 123456789);
  EXPECT_EQ(announced->GetParamString(2).second, L"{guid}");
  EXPECT_EQ(announced->GetParamUInt(5).second, 100000001u);
  EXPECT_EQ(announced->GetParamInt(6).second, 2);
  EXPECT_EQ(session->meeting.data, MeetingInfoTestBytes({9}));
  // The state already has the type that came with this information, so the type is stored before
  // that state is sent.
  EXPECT_EQ(Last(18)->GetParamInt(5).second, 2);

  world.gui->ClearReceived();
  // Started is true, so the state is 9. Type 3 replaces the stored 2, and the missing data empties
  // what the first information left, so the state loses parameter 2.
  auto second = Information(true, 3);
  info->ReceivedMeetingInfo(second);
  EXPECT_EQ(GuiCommands(), (std::vector<std::pair<int, int>>{{18, 9}}));
  EXPECT_EQ(session->meeting.type, 3);
  EXPECT_TRUE(session->meeting.data.IsEmpty());
  EXPECT_FALSE(Last(18)->HasParam(2));

  world.gui->ClearReceived();
  // A missing started flag counts like false and gives 6. The stored type 3 stays, although this
  // information says 1.
  auto third = Information(std::nullopt, 1);
  info->ReceivedMeetingInfo(third);
  EXPECT_EQ(GuiCommands(), (std::vector<std::pair<int, int>>{{18, 6}}));
  EXPECT_EQ(session->meeting.type, 3);
}

// Started is true from the beginning here, so 9 follows the opening state at once, and the
// information command still comes last.
TEST_F(MeetingInfoTest, ASessionWithItsDesktopProcessIsAnnouncedAsSuch) {
  session->defaultProcessTypes = 2 | 4;
  auto first = Information(true, std::nullopt);
  info->ReceivedMeetingInfo(first);
  EXPECT_EQ(GuiCommands(), (std::vector<std::pair<int, int>>{{18, 4}, {18, 9}, {33, -1}}));
  EXPECT_EQ(Last(33)->GetParamInt(4).second, 4);
  EXPECT_EQ(Last(33)->GetParamInt(3).second, 1);
  EXPECT_EQ(Last(33)->GetParamInt(6).second, 0);
}

// The conference state is mapped, or named by an inner access-control
// command; without an inner command the state is 1 with parameter 5.
TEST_F(MeetingInfoTest, AConferenceInformationGivesItsStateAndPassesItsParts) {
  // The two inner commands differ only in their type, 2 against 3. Both hold 0 in parameter 1, so
  // a difference in the result shows that the type decides whether that value is used.
  oxhelper::BCommand accessControl(2);
  accessControl.SetCommandClass(16);
  accessControl.AddParamInt(1, 0);
  oxhelper::BCommand otherInner(3);
  otherInner.SetCommandClass(16);
  otherInner.AddParamInt(1, 0);
  const struct {
    const char* name;
    std::optional<std::int32_t> state;
    std::optional<oxhelper::CByteArrayWrapper> inner;
    std::optional<std::int32_t> expected;
    // The expected value of parameter 5 in the command that is sent.
    bool noInner;
  } cases[] = {
      {"7 without inner", 7, std::nullopt, 1, true},
      {"0 mapped", 0, oxhelper::CByteArrayWrapper(otherInner.Serialize(), 0), 0, false},
      {"1 mapped", 1, oxhelper::CByteArrayWrapper(otherInner.Serialize(), 0), 2, false},
      {"2 mapped", 2, oxhelper::CByteArrayWrapper(otherInner.Serialize(), 0), 3, false},
      {"3 mapped", 3, oxhelper::CByteArrayWrapper(otherInner.Serialize(), 0), 1, false},
      {"9 mapped", 9, oxhelper::CByteArrayWrapper(otherInner.Serialize(), 0), 4, false},
      {"access control names 0", 2, oxhelper::CByteArrayWrapper(accessControl.Serialize(), 0), 0, false},
      {"unreadable inner keeps the mapping", 2, MeetingInfoTestBytes({1}), 3, false},
      {"no state", std::nullopt, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    oxhelper::BCommand conference(7);
    conference.SetCommandClass(8);
    if (c.state) conference.AddParamInt(100, *c.state);
    if (c.inner) conference.AddParam(105, *c.inner);
    conference.AddParam(101, MeetingInfoTestBytes({1}));
    conference.AddParam(106, MeetingInfoTestBytes({6, 6}));
    // The conversion is static and needs neither session nor GUI side, so the rows cannot
    // influence each other. With outer state 2, for example, the type 3 inner command leaves the
    // mapped 3, but the access-control one gives its own 0.
    const oxhelper::BCommand sent = MeetingInfo::ConferenceInfoCommand(conference);
    EXPECT_EQ(sent.GetCommandType(), 21);
    EXPECT_EQ(sent.GetCommandClass(), 2);
    EXPECT_EQ(sent.HasParam(1), c.expected.has_value());
    if (c.expected) EXPECT_EQ(sent.GetParamInt(1).second, *c.expected);
    // A missing inner command alone does not set this: the last row has neither state nor inner
    // command and expects false, and no parameter 1 either.
    EXPECT_EQ(sent.GetParamBool(5).second, c.noInner);
    // Part 101 arrives as parameter 2 and part 106 as parameter 6, bytes unchanged; parameters 3
    // and 4 are not sent for this input.
    EXPECT_EQ(sent.GetParamByteArrayWrapper(2), MeetingInfoTestBytes({1}));
    EXPECT_FALSE(sent.HasParam(3));
    EXPECT_FALSE(sent.HasParam(4));
    EXPECT_EQ(sent.GetParamByteArrayWrapper(6), MeetingInfoTestBytes({6, 6}));
  }
  // The capture has to exist before the call whose message it should hold.
  LogCapture log;
  oxhelper::BCommand unreadable(7);
  unreadable.SetCommandClass(8);
  unreadable.AddParamInt(100, 1);
  unreadable.AddParam(105, MeetingInfoTestBytes({1}));
  // The same unreadable inner command, now through the member that also sends: it is logged, yet
  // the GUI side still gets the mapped state, 1 becoming 2.
  info->ReceivedConferenceInfo(unreadable);
  EXPECT_TRUE(log.Contains(L"CGatewaySession::Received_ConferenceInfo: Unable to deserialize inner command.", 300));
  const auto sent = Last(21);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->GetParamInt(1).second, 2);
}

}  // namespace
}  // namespace oxtest::meeting_info_test
