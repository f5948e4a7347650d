#include "network/streams/OXCommandSender.h"

#include "network/session/OXSessionInformation.h"
#include "network/streams/MeetingCommandSender.h"
#include "network/streams/RSCommandSender.h"
#include "network/streams/StreamedDataCmdSender.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace oxtest::ox_command_sender_test {
namespace {

using oxhelper::BCommand;
using sessiontest::Command;

class OXCommandSenderTest : public ::testing::Test {
 protected:
  // The 31 shows up again in the "OXSessionInformation[31]" log line that the second test looks
  // for.
  OXCommandSenderTest() { session->remoteSessionId = 31; }

  streamstest::StreamsWorld world;
  // Taken from world, and legacy in turn from the session, so these three members must keep their
  // order.
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  streamstest::RecordingLegacySender& legacy = streamstest::LegacySender(*session);
};

// The GUI's commands of classes 4 and 12 reach the partner through the
// session's senders: a version banner (53) as its bytes, at class 192, through
// the legacy sender itself; the rest through the current data-command sender.
TEST_F(OXCommandSenderTest, TheGuisCommandsGoToTheLegacyOrTheCurrentDataSender) {
  const std::vector<std::uint8_t> banner = {0x4F, 0x58, 0x20, 0x30, 0x31, 0x31, 0x2E, 0x30, 0x30, 0x30, 0x00, 0x00};
  BCommand version = Command(53, 4);
  version.AddParam(1, banner.data(), banner.size());
  world.SendFromGui(*world.gui, version, *session);
  world.SendFromGui(*world.gui, Command(7, 4), *session);
  world.SendFromGui(*world.gui, Command(58, 12), *session);
  ASSERT_EQ(legacy.raw.size(), 1u);
  EXPECT_EQ(legacy.raw[0].first, banner);
  EXPECT_EQ(legacy.raw[0].second, 192u);
  ASSERT_EQ(legacy.commands.size(), 2u);
  EXPECT_EQ(legacy.commands[0].GetCommandType(), 7);
  EXPECT_EQ(legacy.commands[1].GetCommandType(), 58);
  EXPECT_EQ(legacy.commands[1].GetCommandClass(), 12);

  // Once the session works with streams, the streamed sender takes them.
  session->SetCurrentDataCmdSender(session->streamedDataCmdSender.get());
  // Type 7 now lands in the streams' outgoing list, so legacy.commands stays at 2, while the
  // banner still goes to the legacy sender and raises legacy.raw from 1 to 2.
  world.SendFromGui(*world.gui, Command(7, 4), *session);
  world.SendFromGui(*world.gui, version, *session);
  EXPECT_EQ(legacy.commands.size(), 2u);
  EXPECT_EQ(legacy.raw.size(), 2u);
  ASSERT_EQ(sessiontest::Streams(*session).outgoing.size(), 1u);
  EXPECT_EQ(sessiontest::Streams(*session).outgoing[0].GetCommandType(), 7);
}

TEST_F(OXCommandSenderTest, WithoutTheirSenderCommandsAreDroppedWithALine) {
  // Both ways out are removed: types 7 and 58 need the current sender, the banner of type 53 needs
  // the legacy one.
  session->SetCurrentDataCmdSender(nullptr);
  session->legacyDataCmdSender.reset();
  for (const BCommand& command : {Command(7, 4), Command(53, 4), Command(58, 12)}) {
    LogCapture log;
    if (command.GetCommandClass() == 4) {
      session->oxCommandSender->ProcessCommand(const_cast<BCommand&>(command));
    } else {
      session->rsCommandSender->ProcessCommand(const_cast<BCommand&>(command));
    }
    EXPECT_TRUE(log.Contains(L"OXSessionInformation[31]: no member for command class", 300));
  }
}

TEST_F(OXCommandSenderTest, MeetingCommandsGoOutOnlyOnceThePartnerTakesThem) {
  auto& pseudo = sessiontest::PseudoRouter(*session);
  const auto own = oxhelper::ParticipantIdentifier::FromClientAndSession(100000001, 9);
  sessiontest::Participants(*session).own = own;
  {
    LogCapture log;
    BCommand subscribe = Command(3, 6);
    EXPECT_FALSE(session->meetingCommandSender->ProcessCommand(subscribe));
    EXPECT_TRUE(
        log.Contains(L"MeetingCommandSender::DefaultHandler(): m_PartnerCanMeetingCommands==false: invalid "
                     L"MeetingCommand CC=6 CT=3",
                     300));
    EXPECT_TRUE(pseudo.sent.empty());
  }
  session->partnerTakesMeetingCommands = true;
  const auto other = oxhelper::ParticipantIdentifier::FromClientAndSession(5, 6);
  // This command already names a participant in parameter 1, while the Command(3, 6) sent before
  // it names none. The sender fills in the session's own participant for the first and must leave
  // the second as it is.
  BCommand kept = Command(4, 6);
  other.WriteParam(kept, 1);
  world.SendFromGui(*world.gui, Command(3, 6), *session);
  EXPECT_TRUE(session->meetingCommandSender->ProcessCommand(kept));
  ASSERT_EQ(pseudo.sent.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The router gets a command of type 57 whose data is the serialized meeting command, so class
    // and participant are checked after unpacking it.
    EXPECT_EQ(pseudo.sent[i].GetCommandType(), 57);
    BCommand carried;
    carried.Deserialize(pseudo.sent[i].GetData(), pseudo.sent[i].GetLength());
    EXPECT_EQ(carried.GetCommandClass(), 6);
    EXPECT_EQ(oxhelper::ParticipantIdentifier::FromParamValue(sessiontest::ParamBytes(carried, 1).size(),
                                                              sessiontest::ParamBytes(carried, 1).data()),
              i == 0 ? own : other);
  }
}

}  // namespace
}  // namespace oxtest::ox_command_sender_test
