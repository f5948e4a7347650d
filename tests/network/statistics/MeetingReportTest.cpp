// The meeting report: the participant record's bytes, and the report the
// pseudo router's command handler sends when the session's members stop.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "meetings/CMeetingControl.h"
#include "network/statistics/CStatistics.h"
#include "network/statistics/MeetingReport.h"
#include "support/HexText.h"
#include "tests/network/routing/PseudoRouterWorld.h"

namespace oxtest::meeting_report_test {
namespace {

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

TEST(MeetingReportTest, AParticipantRecordIsItsFieldsInOrder) {
  oxasiolib::MeetingHistoryRecord record;
  record.identifier = oxhelper::ParticipantIdentifier(0x11223344, 7);
  record.roles = 3;
  record.connectionText = L"TCP";
  record.joined = 5;
  record.left = 65;
  record.removedByControl = true;
  EXPECT_EQ(Hex(oxnetwork::SerializeParticipantStatistics(record)),
            "44332211"              // session number
            "07000000"              // client number
            "03000000"              // roles
            "06000000540043005000"  // the text's byte length and its units
            "05000000"              // joined
            "41000000"              // left
            "01");                  // removed by the control
  record.connectionText.clear();
  record.removedByControl = false;
  EXPECT_EQ(Hex(oxnetwork::SerializeParticipantStatistics(record)),
            "443322110700000003000000000000000500000041000000"
            "00");
}

// The members' stop of a session with a pseudo router: command 68 with the
// session's identifier number and action identifier, only when both are set.
TEST(MeetingReportTest, TheMembersStopReportsTheHostedMeeting) {
  for (const std::uint32_t actionId : {0u, 77u}) {
    SCOPED_TRACE(actionId);
    std::vector<oxhelper::BCommand> sent;
    oxnetwork::CStatistics::Services services;
    services.sendToMaster = [&sent](oxhelper::BCommand& command) { sent.push_back(command); };
    services.ownId = [] { return 1u; };
    services.storeActiveSessionCount = [](std::int32_t) {};
    services.keepAliveCount = [] { return 0; };
    oxnetwork::SetStatistics(std::make_shared<oxnetwork::CStatistics>(services));
    {
      routingtest::PseudoRouterWorld world;
      world.session->meetingIdentifier = oxhelper::MeetingIdentifier(123456);
      world.session->actionId = actionId;
      world.Handler().StartPseudoRouter();
      world.Run();
      ASSERT_TRUE(world.Router() && world.Router()->GetMeetingControl());
      world.Handler().Shutdown();
      world.Run();
    }
    oxnetwork::SetStatistics(nullptr);
    if (actionId == 0) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetCommandType(), 68);
    EXPECT_EQ(sent[0].GetCommandClass(), 3);
    EXPECT_EQ(HexText(sent[0].GetParam(1)), "40e20100");
    EXPECT_EQ(HexText(sent[0].GetParam(3)), "4d000000");
    EXPECT_TRUE(sent[0].HasParam(2));
    EXPECT_TRUE(sent[0].HasParam(6));
    EXPECT_TRUE(sent[0].HasParam(8));
  }
}

}  // namespace
}  // namespace oxtest::meeting_report_test
