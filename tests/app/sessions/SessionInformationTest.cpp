/*
 * Checks how commands from the partner become observable properties on the server side, and in
 * which order the changes are announced. The tests build the information from connection
 * parameters and a socket, feed it class 4 commands through UpdateFromPartnerInfo or class 2
 * commands through HandleCommand, and read the properties back. Where order matters, ChangeLog is
 * connected before the command goes in and turns the notifications into a list of names. The
 * starting values are checked on their own, because later results are only meaningful against
 * them.
 */
#include "app/sessions/SessionInformationServer.h"

#include "core/runtime/Logging.h"
#include "core/runtime/PropertyHandler.h"
#include "network/session/CConnectParam.h"
#include "support/LogCapture.h"
#include "tests/app/sessions/SessionTestWorld.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace oxtest::session_information_test {

namespace {

using oxbasesession::CSize;
using oxbasesession::SessionInformationServer;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using oxtest::sessions::RecordingOwner;
using oxtest::sessions::RecordingSocket;
using ::testing::ElementsAre;

// Every change of every property of the information, in order, by name.
class ChangeLog {
 public:
  // Connecting writes nothing by itself; only later notifications add names. The subscription
  // order here differs from the order the tests expect, so a recorded sequence reflects the
  // assignments and not the order of these lines.
  explicit ChangeLog(const oxbasesession::ISessionInformation& info) {
    Follow(info.GetPartnerSize(), "size");
    Follow(info.GetPartnerFlag30(), "30");
    Follow(info.GetPartnerFlag85(), "85");
    Follow(info.GetPartnerFlag58(), "58");
    Follow(info.GetPartnerFlag47(), "47");
    Follow(info.GetPartnerFlag83(), "83");
    Follow(info.GetPartnerFlag29(), "29");
    Follow(info.GetPartnerFlag31(), "31");
    Follow(info.GetPartnerFlag89(), "89");
    Follow(info.GetPartnerFlag58Is1(), "58is1");
    Follow(info.GetPartnerFlag84(), "84");
    Follow(info.GetPartnerOS(), "os");
    Follow(info.GetPartnerValue62(), "62");
    Follow(info.GetPartnerValue61(), "61");
    Follow(info.GetPartnerText28(), "28");
    Follow(info.GetPartnerText27(), "27");
    Follow(info.GetPartnerText72(), "72");
    Follow(info.GetPartnerVersion(), "version");
    Follow(info.GetPartnerParticipant(), "participant");
    Follow(info.GetPartnerLogonState(), "logon");
    Follow(info.GetPartnerLockState(), "lock");
  }

  std::vector<std::string> names;

 private:
  template <typename T>
  void Follow(const oxhelper::ReadOnlyObservableProperty<T>& property, std::string name) {
    // The slot captures this, so the log has to stay at its address while connected. The name is
    // copied into the slot because the argument ends with this call.
    m_connections.emplace_back(property.Connect([this, name](const T&, const T&) { names.push_back(name); }));
  }

  // Declared after names and so destroyed before it: the slots are disconnected before the list
  // they append to goes away.
  std::vector<boost::signals2::scoped_connection> m_connections;
};

class SessionInformationTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }

  // Session 7 matches the number given to the socket below. Just the connection type varies, since
  // the starting values depend on it.
  std::shared_ptr<oxshared::CConnectParam> Param(std::int32_t connectionType) {
    auto param = oxshared::CConnectParam::Create(owner, 1, false);
    param->SetSessionID(7);
    param->SetConnectionType(connectionType);
    return param;
  }

  std::shared_ptr<RecordingOwner> owner = std::make_shared<RecordingOwner>();
  std::shared_ptr<RecordingSocket> socket = std::make_shared<RecordingSocket>(7);
};

// Carries no parameters at all. A test adds the ones it is about, and the rest show what an absent
// parameter leads to.
oxhelper::BCommand Info() {
  oxhelper::BCommand command(7);
  command.SetCommandClass(4);
  return command;
}

TEST_F(SessionInformationTest, StartsWithTheInitialValuesAndKeepsTheSocketAsListener) {
  SessionInformationServer info(Param(1), socket);
  // The extra parentheses are needed because the preprocessor would take the comma inside the
  // braces as a separator of macro arguments.
  EXPECT_EQ(info.GetPartnerSize().Get(), (CSize{0, 0}));
  EXPECT_TRUE(info.GetPartnerFlag58().Get());
  EXPECT_FALSE(info.GetPartnerFlag85().Get());
  EXPECT_FALSE(info.GetPartnerFlag30().Get());
  EXPECT_EQ(info.GetPartnerOS().Get(), 255);
  EXPECT_EQ(info.GetPartnerValue61().Get(), -1);
  EXPECT_EQ(info.GetPartnerValue62().Get(), -1);
  EXPECT_EQ(info.GetPartnerParticipant().Get(), ParticipantIdentifier());
  EXPECT_EQ(info.GetInfoCommandHandler()->GetListener(), socket);
}

TEST_F(SessionInformationTest, AMeetingStartsWithFourCapabilitiesSet) {
  SessionInformationServer info(Param(9), socket);
  EXPECT_TRUE(info.GetPartnerFlag30().Get());
  EXPECT_TRUE(info.GetPartnerFlag31().Get());
  EXPECT_TRUE(info.GetPartnerFlag29().Get());
  EXPECT_TRUE(info.GetPartnerFlag47().Get());
  // A fifth flag stays false, so connection type 9 presets chosen flags and does not simply turn
  // them all on.
  EXPECT_FALSE(info.GetPartnerFlag83().Get());
}

TEST_F(SessionInformationTest, AssignsTheParticipantFirstThenTheOthersInTheirOrderThenTheSignal) {
  SessionInformationServer info(Param(1), socket);
  ChangeLog log(info);
  std::vector<std::uint32_t> values;
  // Writes into the same list as the property slots, which is what proves that the signal comes
  // last: its listeners find the properties already assigned.
  const auto connection = info.ConnectInfoValueChanged([&](std::uint32_t value) {
    values.push_back(value);
    log.names.push_back("signal");
  });
  oxhelper::BCommand command = Info();
  command.SetSourceParticipant(ParticipantIdentifier(7, 123456789));
  command.AddParamUInt(26, 9);
  info.UpdateFromPartnerInfo(command);
  // The command carries only a source participant and parameter 26, yet all 21 followed properties
  // are announced, once each. A notification therefore does not tell a listener that the command
  // held that value.
  EXPECT_THAT(log.names, ElementsAre("participant", "28", "27", "30", "85", "58", "47", "83", "29", "31", "89", "58is1",
                                     "72", "os", "62", "61", "size", "lock", "84", "logon", "version", "signal"));
  EXPECT_THAT(values, ElementsAre(9u));
  EXPECT_EQ(info.GetPartnerParticipant().Get(), ParticipantIdentifier(7, 123456789));
}

TEST_F(SessionInformationTest, AFirstCommandChangesTheFlagsWhoseStartingValuesDiffer) {
  SessionInformationServer info(Param(1), socket);
  std::vector<std::uint32_t> values;
  const auto connection = info.ConnectInfoValueChanged([&](std::uint32_t value) { values.push_back(value); });
  oxhelper::BCommand command = Info();
  command.AddParamInt(61, 5);
  command.AddParamUInt(75, 640);
  command.AddParamUInt(76, 480);
  command.AddParamString(13, L"15.1");
  info.UpdateFromPartnerInfo(command);
  EXPECT_TRUE(info.GetPartnerFlag58Is1().Get());
  EXPECT_TRUE(info.GetPartnerFlag85().Get());
  // Flag 85 started as false and flag 58 as true. Both flip although the command has no parameter
  // of either number.
  EXPECT_FALSE(info.GetPartnerFlag58().Get());
  // The command did carry parameter 61 with the value 5, but it does not arrive in the property of
  // the same number, which keeps its starting -1.
  EXPECT_EQ(info.GetPartnerValue61().Get(), -1);
  EXPECT_EQ(info.GetPartnerValue62().Get(), -1);
  EXPECT_EQ(info.GetPartnerParticipant().Get(), ParticipantIdentifier());
  EXPECT_EQ(info.GetPartnerSize().Get(), (CSize{640, 480}));
  EXPECT_EQ(info.GetPartnerVersion().Get(), L"15.1");
  // Parameter 26 is absent here; the signal still fires, with 0.
  EXPECT_THAT(values, ElementsAre(0u));
}

TEST_F(SessionInformationTest, TakesNoScreenSizeBeyondWhatASizeHolds) {
  SessionInformationServer info(Param(1), socket);
  LogCapture log;
  oxhelper::BCommand command = Info();
  // 0x80000000 is 2147483648, one more than a signed 32-bit number can hold. The height of 480
  // would fit, but the size is taken whole or not at all, so it stays 0 x 0 and does not become 0
  // x 480.
  command.AddParamUInt(75, 0x80000000u);
  command.AddParamUInt(76, 480);
  info.UpdateFromPartnerInfo(command);
  EXPECT_EQ(info.GetPartnerSize().Get(), (CSize{0, 0}));
  EXPECT_TRUE(log.Contains(L"partner size 2147483648 x 480 out of range", 200));
}

TEST_F(SessionInformationTest, MarksABrowserPartnerInItsHandlersOwner) {
  auto param = Param(1);
  SessionInformationServer info(param, socket);
  oxhelper::BCommand other = Info();
  // An ordinary number in parameter 0 leaves property 54 reading 0. Only the 777 sent afterwards
  // turns it to 1, and that number also lands in the shared connection parameters.
  other.AddParamInt(0, 123456789);
  info.UpdateFromPartnerInfo(other);
  EXPECT_EQ(info.GetHandlerOwner()->GetInt(L"54"), 0);
  oxhelper::BCommand browser = Info();
  browser.AddParamInt(0, 777);
  info.UpdateFromPartnerInfo(browser);
  EXPECT_EQ(param->GetPartnerClientID(), 777u);
  EXPECT_EQ(info.GetHandlerOwner()->GetInt(L"54"), 1);
}

TEST_F(SessionInformationTest, TakesSessionChangesFromTheChannelCommand14) {
  SessionInformationServer info(Param(1), socket);
  ChangeLog log(info);
  // Without a code, parameter 1 is left out altogether, which differs from sending it as 0.
  const auto event = [](std::optional<std::int32_t> code) {
    oxhelper::BCommand command(14);
    command.SetCommandClass(2);
    if (code) command.AddParamInt(1, *code);
    return command;
  };
  EXPECT_TRUE(info.HandleCommand(event(7)));
  EXPECT_EQ(info.GetPartnerLockState().Get(), oxshared::windowssessionevent::Entered);
  // One code announces both properties, the lock state before the logon state.
  EXPECT_THAT(log.names, ElementsAre("lock", "logon"));
  EXPECT_TRUE(info.HandleCommand(event(6)));
  EXPECT_EQ(info.GetPartnerLogonState().Get(), oxshared::windowssessionevent::Left);
  log.names.clear();
  // A command of the right type but without a code still counts as handled and announces nothing.
  EXPECT_TRUE(info.HandleCommand(event(std::nullopt)));
  EXPECT_TRUE(log.names.empty());
  oxhelper::BCommand other(15);
  other.SetCommandClass(2);
  // Carries the same code 7 that worked above, so the refusal can only come from the type 15.
  other.AddParamInt(1, 7);
  EXPECT_FALSE(info.HandleCommand(other));
}

}  // namespace

}  // namespace oxtest::session_information_test
