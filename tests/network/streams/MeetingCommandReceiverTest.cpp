/*
 * Checks how a session's two receivers of meeting commands distribute them. Each test builds
 * commands from a type and a class, hands them to ProcessCommand() and then looks into the
 * recording members of the session to see where they arrived. Class 6 is split between stream
 * manager and participant manager, class 8 among several members by type. A command without a
 * taker makes ProcessCommand() return false and leaves a log line.
 */
#include "network/streams/MeetingCommandReceiver.h"

#include "network/session/OXSessionInformation.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace oxtest::meeting_command_receiver_test {
namespace {

using oxhelper::BCommand;
using sessiontest::Command;

class MeetingCommandReceiverTest : public ::testing::Test {
 protected:
  // The ID shows up as [5] in the expected log lines.
  MeetingCommandReceiverTest() { session->remoteSessionId = 5; }

  streamstest::StreamsWorld world;
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
};

TEST_F(MeetingCommandReceiverTest, CommitsGoToTheStreamManagerTheRestToTheParticipantManager) {
  BCommand commit = Command(7, 6);
  commit.AddParamInt(100, 4);
  BCommand added = Command(4, 6);
  {
    LogCapture log;
    EXPECT_TRUE(session->meetingCommandReceiver->ProcessCommand(commit));
    // The state in the log line is parameter 100 of the command.
    EXPECT_TRUE(log.Contains(L"MeetingCommandReceiver[5]::DefaultHandler(): MeetingCommitControl state=4", 70));
  }
  EXPECT_TRUE(session->meetingCommandReceiver->ProcessCommand(added));
  ASSERT_EQ(sessiontest::Streams(*session).commits.size(), 1u);
  // One entry after two commands: the commit did not reach the participant manager as well.
  ASSERT_EQ(sessiontest::Participants(*session).meetingCommands.size(), 1u);
  EXPECT_EQ(sessiontest::Participants(*session).meetingCommands[0].GetCommandType(), 4);

  // The recorder belongs to the session, so its contents have to be checked before this reset.
  // Afterwards the same command finds no member and is dropped.
  session->participantManager.reset();
  LogCapture log;
  EXPECT_FALSE(session->meetingCommandReceiver->ProcessCommand(added));
  EXPECT_TRUE(log.Contains(L"OXSessionInformation[5]: no member for command class 6 type 4, dropped", 300));
}

TEST_F(MeetingCommandReceiverTest, AuthenticationCommandsGoToTheirMembersByType) {
  auto& authentication = streamstest::MeetingAuthenticationOf(*session);
  auto& routerAuthentication =
      static_cast<streamstest::RecordingMeetingRouterAuthentication&>(*session->meetingRouterAuthentication);
  auto& bandwidth = static_cast<streamstest::RecordingBandwidthTest&>(*session->bandwidthTest);
  for (const std::uint8_t type : {1, 2, 3, 4, 7, 9, 11, 13}) {
    BCommand command = Command(type, 8);
    EXPECT_TRUE(session->meetingAuthenticationReceiver->ProcessCommand(command)) << static_cast<int>(type);
  }
  std::vector<std::string> calls;
  for (const auto& [call, command] : authentication.calls) calls.push_back(call);
  // The eight types end in eight records, three here and one in each of the five members below, so
  // none is lost or delivered twice.
  EXPECT_EQ(calls, (std::vector<std::string>{"request", "result", "conference"}));
  EXPECT_EQ(sessiontest::MeetingInfoOf(*session).infos.size(), 1u);
  EXPECT_EQ(routerAuthentication.commands.size(), 1u);
  EXPECT_EQ(bandwidth.commands.size(), 1u);
  EXPECT_EQ(sessiontest::Console(*session).responses.size(), 1u);
  EXPECT_EQ(sessiontest::Participants(*session).pending.size(), 1u);

  LogCapture log;
  // Type 5 lies between handled types, so the receiver goes by single types and not by a range.
  BCommand unknown = Command(5, 8);
  EXPECT_FALSE(session->meetingAuthenticationReceiver->ProcessCommand(unknown));
  EXPECT_TRUE(log.Contains(L"MeetingAuthenticationReceiver[5]::HandleBCommandInternal(): unknown command type 5", 300));
}

}  // namespace
}  // namespace oxtest::meeting_command_receiver_test
