/*
 * Fills and reads information commands (type 7 of class 4) through the handler and checks them
 * parameter by parameter. The fixture holds the client settings and connection parameters that a
 * handler is built on, and each test sets these up before it asks for a handler. In the sending
 * direction the handler writes into an empty command, and the tests look at parameters, flags and
 * log lines. In the receiving direction a hand-made command goes in, and the getters and the
 * partner listener show what was kept.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "network/session/CConnectParam.h"
#include "remotesupport/screen/InfoCommandHandlerDesktopImplIOS.h"
#include "remotesupport/screen/MonitorInfoIOSStrategy.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"
#include "tests/support/HexText.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingNetworkSideChannel.h"

namespace oxtest::info_command_handler_desktop_test {

using oxdesktop::InfoCommandHandlerDesktop;
using oxdesktop::InfoCommandHandlerDesktopImplIOS;

namespace {

// Its values are non-zero, so a display that was described can be told from parameters that read
// as 0.
class FixedDisplays : public oxdesktop::IMonitorInfoStrategy {
 public:
  std::pair<std::uint32_t, std::uint32_t> GetDisplaySize() const override { return {1920, 1080}; }
  std::uint32_t GetDisplayCount() const override { return 2; }
};

class InfoCommandHandlerDesktopTest : public ::testing::Test {
 protected:
  // The channel has its value from its member initializer before this body runs, so it can already
  // be wrapped for the connection parameters here.
  InfoCommandHandlerDesktopTest() {
    settings = std::make_shared<oxclientbase::ClientSettings>(oxhelper::PropertyFlags{2, 0},
                                                             oxclientbase::ClientSettings::ConverterList{}, 0);
    param = oxshared::CConnectParam::Create(std::make_shared<ChannelOwner>(channel), 10, false);
  }
  // The handler is built on the fixture's own settings and connection parameters, so a test
  // changes those first and calls this afterwards. Without an argument it gets the device's own
  // display strategy.
  InfoCommandHandlerDesktopImplIOS Handler(std::shared_ptr<oxdesktop::IMonitorInfoStrategy> strategy =
                                               std::make_shared<oxdesktop::MonitorInfoIOSStrategy>()) {
    return InfoCommandHandlerDesktopImplIOS(settings, oxclientbase::RCAccessControl(oxclientbase::RCAccessControl::FullAccess), param, std::move(strategy));
  }

  VerboseTestLines lines;
  std::shared_ptr<RecordingNetworkSideChannel> channel = std::make_shared<RecordingNetworkSideChannel>();
  std::shared_ptr<oxclientbase::ClientSettings> settings;
  std::shared_ptr<oxshared::CConnectParam> param;
};

TEST_F(InfoCommandHandlerDesktopTest, TheDevicesInformationCommandTellsItsPlatformAndCapabilities) {
  settings->SetProperty(oxclientbase::ClientSettingsKeys::DisableRemoteSessionRecord, true, true,
                        oxhelper::ChangedByUser);
  InfoCommandHandlerDesktopImplIOS handler = Handler();
  oxhelper::BCommand command;
  LogCapture log;
  // The last argument decides bit 0 of the command's flags: 1 sets it here, and the 0 passed to
  // SendInfo further down leaves it clear.
  ASSERT_TRUE(InfoCommandHandlerDesktop::CreateInfoCommand(command, handler, 1));
  EXPECT_TRUE(log.Contains(L"SendInfo() executed.", 100));
  EXPECT_EQ(command.GetCommandType(), 7);
  EXPECT_EQ(command.GetCommandClass(), 4);
  EXPECT_EQ(command.GetStreamType(), 2u);
  EXPECT_EQ(command.GetFlags() & 1, 1);
  // Integers travel as four bytes, lowest first, so this text is 13; the one-byte values below are
  // booleans.
  EXPECT_EQ(HexText(command.GetParam(60)), "0d000000");
  EXPECT_EQ(HexText(command.GetParam(70)), "01");
  EXPECT_EQ(HexText(command.GetParam(84)), "00");
  EXPECT_EQ(HexText(command.GetParam(35)), "01");
  EXPECT_EQ(command.GetParamVectorOfInt(82).second, (std::vector<std::int32_t>{0, 2, 1, 3}));
  // With the device's own display strategy the display parameters 75, 76 and 79 are left out
  // altogether, not written as zeros.
  for (const std::uint8_t absent : {26, 27, 28, 75, 76, 79}) {
    EXPECT_FALSE(command.HasParam(absent)) << static_cast<int>(absent);
  }
  oxhelper::BCommand unflagged;
  ASSERT_TRUE(handler.SendInfo(unflagged, 0));
  EXPECT_EQ(unflagged.GetFlags() & 1, 0);
}

TEST_F(InfoCommandHandlerDesktopTest, DisplaysAreDescribedOnlyForTheirSessionTypes) {
  struct Case {
    std::int32_t type;
    bool described;
  };
  for (const Case c : {Case{1, true}, Case{9, true}, Case{10, true}, Case{3, false}}) {
    SCOPED_TRACE(c.type);
    // Set before the handler of this round is built, so that each case starts with a new handler
    // and its own type.
    param->SetConnectionType(c.type);
    InfoCommandHandlerDesktopImplIOS handler = Handler(std::make_shared<FixedDisplays>());
    oxhelper::BCommand command;
    ASSERT_TRUE(handler.SendInfo(command, 1));
    // Only the value is compared, so this does not tell a missing parameter from one written as 0.
    // For type 3 the strategy still offers 1920 x 1080 and two displays, and none of it may show
    // up in the command.
    EXPECT_EQ(command.GetParamUInt(75).second, c.described ? 1920u : 0u);
    EXPECT_EQ(command.GetParamUInt(76).second, c.described ? 1080u : 0u);
    EXPECT_EQ(command.GetParamUInt(79).second, c.described ? 2u : 0u);
    // The supported list is not told in a meeting.
    EXPECT_EQ(command.HasParam(82), c.type != 9);
  }
}

// The sender's login session (41) and its lock state (42) come from the
// device's session-state helper: 0 and unknown (0), which it says at each
// question; a meeting (connection type 9) is told no lock state.
TEST_F(InfoCommandHandlerDesktopTest, TheLoginSessionIsZeroAndItsLockStateUnknownButInAMeeting) {
  for (const std::int32_t type : {10, 9}) {
    SCOPED_TRACE(type);
    param->SetConnectionType(type);
    InfoCommandHandlerDesktopImplIOS handler = Handler();
    oxhelper::BCommand command;
    // Opened inside the loop and before SendInfo, so the count below covers this round alone.
    LogCapture log;
    ASSERT_TRUE(handler.SendInfo(command, 1));
    EXPECT_EQ(HexText(command.GetParam(41)), "00000000");
    int unknown = 0;
    for (const auto& [level, text] : log.Lines()) {
      // The line must start with the function's name and contain the ending; what stands between
      // the parentheses is left open.
      unknown += level == 300 && text.find(L"getWindowsSessionLocked(") == 0 &&
                 text.find(L"): locking state unknown.") != std::wstring::npos;
    }
    // In a meeting the parameter is missing and the helper's line is not logged either, so the
    // lock state is not even asked for. Otherwise it is asked exactly once.
    if (type == 9) {
      EXPECT_FALSE(command.HasParam(42));
      EXPECT_EQ(unknown, 0);
    } else {
      EXPECT_EQ(HexText(command.GetParam(42)), "00000000");
      EXPECT_EQ(unknown, 1);
    }
  }
}

TEST_F(InfoCommandHandlerDesktopTest, ThePartnersValuesAreKeptAsTheyCome) {
  InfoCommandHandlerDesktopImplIOS handler = Handler();
  int told = 0;
  // Adds up the values instead of counting calls: 1 after the first command means the listener got
  // a value of 1, and an unchanged sum later means nothing but zeros could have followed.
  handler.SetPartnerListener([&told](std::int32_t value) { told += value; });
  EXPECT_FALSE(handler.IsInfoReceived());

  oxhelper::BCommand first(7, oxhelper::StreamType_Screen);
  first.AddParamBool(15, true);
  first.AddParamBool(20, true);
  first.AddParamBool(34, true);
  // Parameters 77 and 78 form pair A, 80 and 81 pair B, which gives {5, 6} and {7, 8}.
  first.AddParamInt(77, 5);
  first.AddParamInt(78, 6);
  first.AddParamInt(80, 7);
  first.AddParamInt(81, 8);
  first.AddParamInt(79, 9);
  handler.ReceivedInfo(first);
  EXPECT_TRUE(handler.IsInfoReceived());
  EXPECT_EQ(handler.GetPartnerPairA(), (InfoCommandHandlerDesktop::Pair{5, 6}));
  EXPECT_EQ(handler.GetPartnerPairB(), (InfoCommandHandlerDesktop::Pair{7, 8}));
  EXPECT_EQ(told, 1);

  // Half a pair leaves it; flag 20 stays; the others fall back when absent.
  oxhelper::BCommand second(7, oxhelper::StreamType_Screen);
  second.AddParamInt(77, 50);
  second.AddParamInt(81, 80);
  second.AddParamInt(0, 4242);
  LogCapture log;
  handler.ReceivedInfo(second);
  // The second command brings 77 without 78 and 81 without 80. Storing the halves would give {50,
  // 6} and {7, 80}; a pair changes only as a whole.
  EXPECT_EQ(handler.GetPartnerPairA(), (InfoCommandHandlerDesktop::Pair{5, 6}));
  EXPECT_EQ(handler.GetPartnerPairB(), (InfoCommandHandlerDesktop::Pair{7, 8}));
  // The same command lacks all of these: flag 20 keeps its earlier true, while flags 15 and 34 go
  // back to false and value 79 from 9 to 0.
  EXPECT_TRUE(handler.GetPartnerFlag20());
  EXPECT_FALSE(handler.GetPartnerFlag15());
  EXPECT_FALSE(handler.GetPartnerFlag34());
  EXPECT_EQ(handler.GetPartnerValue79(), 0);
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(log.Contains(L"InfoCommandHandlerDesktop::ReceivedInfo: connected to ", 100));
}

}  // namespace
}  // namespace oxtest::info_command_handler_desktop_test
