#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/Edition.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/LoggingSettings.h"
#include "core/settings/UserSettingsChannel.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/ControlCommandType.h"
#include "tests/ipc/ClientEndpointFixture.h"

namespace oxtest::inter_process_shared_test {

using namespace oxtest::endpointtest;
using oxhelper::CProcessConnector;

namespace {

namespace GK = oxhelper::GlobalSettingsKeys;

// Writes the calls into one list as a word plus value, so a single comparison checks the values
// and also the order in which the settings were applied. A bool goes through std::to_wstring as an
// integer, hence "suspended 0" for false.
class RecordingLoggingTarget : public oxhelper::ILoggingSettingsTarget {
 public:
  void SetLoggerState(int state) override { calls.push_back(L"state " + std::to_wstring(state)); }
  void SetLogLevel(int level) override { calls.push_back(L"level " + std::to_wstring(level)); }
  void SetLogDirectory(const std::wstring& directory) override { calls.push_back(L"directory " + directory); }
  void SetSuspended(bool suspended) override { calls.push_back(L"suspended " + std::to_wstring(suspended)); }
  void SetMaxFileSize(std::uint32_t bytes) override { calls.push_back(L"size " + std::to_wstring(bytes)); }
  std::vector<std::wstring> calls;
};

class InterProcessSharedTest : public ClientEndpointFixture {
 protected:
  // These three settings outlive the test object, so a leftover would change the outcome of
  // whichever test runs next. They are reset before the base fixture takes down the endpoint.
  void TearDown() override {
    oxclientbase::SetClientSettingsInstance(nullptr);
    oxhelper::SetLoggingSettingsTarget(nullptr);
    oxhelper::SetEdition(oxhelper::kApplicationEdition);
    ClientEndpointFixture::TearDown();
  }
  // The endpoint initialised on a connector double, the commands it sends recorded.
  std::shared_ptr<FakeConnector> Initialised(int type = CProcessConnector::kConnectionTypeIntraProcess) {
    return UseFakeConnector(type, 3);
  }
  // Type numbers are reused between command classes, so the class must be matched too: only class
  // 1 commands count here. Matches are copied in sending order, which lets callers index them by
  // the order of their calls.
  static std::vector<oxhelper::BCommand> OfType(const std::vector<oxhelper::BCommand>& sent, std::uint8_t type) {
    std::vector<oxhelper::BCommand> found;
    for (const auto& command : sent) {
      if (command.GetCommandClass() == 1 && command.GetCommandType() == type) found.push_back(command);
    }
    return found;
  }
  static std::shared_ptr<oxclientbase::ClientSettings> MakeSettings() {
    return std::make_shared<oxclientbase::ClientSettings>(oxhelper::kUserSettingsKind,
                                                          oxclientbase::ClientSettings::ConverterList{}, 0);
  }
};

TEST_F(InterProcessSharedTest, AWakeupCommandBecomesAControlCommandForTheNetworkSide) {
  const auto connector = Initialised();
  oxinterprocessbase::InterProcessBase::SetSharedInstance(endpoint);
  // Make takes the type first and the class second, so this is type 5 of class 13.
  auto wakeup = Make(5, 13);
  const std::uint8_t first[] = {1, 2, 3};
  const std::uint8_t third[] = {9};
  // Parameter 2 is left out on purpose: the forwarded command must still carry it, with length 0,
  // between the filled 1 and 3.
  wakeup->AddParam(1, first, sizeof first);
  wakeup->AddParam(3, third, sizeof third);
  endpoint->ProcessCommand(wakeup);
  const auto sent = OfType(connector->Sent(), oxhelper::Control_Wakeup);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Bytes(sent[0].GetParam(1)), (std::vector<std::uint8_t>{1, 2, 3}));
  ASSERT_TRUE(sent[0].HasParam(2)) << "a missing parameter travels empty";
  EXPECT_EQ(sent[0].GetParam(2).first, 0u);
  EXPECT_EQ(Bytes(sent[0].GetParam(3)), std::vector<std::uint8_t>{9});
  EXPECT_EQ(sent[0].GetParamUInt(253).second, 1u);

  LogCapture log;
  // Type 9 of the same class is logged and not forwarded, so the count below stays at the one
  // command from before.
  endpoint->ProcessCommand(Make(9, 13));
  EXPECT_TRUE(log.Contains(L"Unknown WakeupCommand received: 9", 100));
  EXPECT_EQ(OfType(connector->Sent(), oxhelper::Control_Wakeup).size(), 1u);
}

TEST_F(InterProcessSharedTest, MeetingAndOlderEditionsIgnoreWakeupCommands) {
  const auto connector = Initialised();
  for (std::uint32_t edition : {2u, 3u, 10u, 11u, 20u}) {
    SCOPED_TRACE(edition);
    // The command is the same type 5 that is forwarded in the test above, so the edition alone
    // makes the difference.
    oxhelper::SetEdition(edition);
    endpoint->ProcessCommand(Make(5, 13));
  }
  EXPECT_TRUE(OfType(connector->Sent(), oxhelper::Control_Wakeup).empty());
}

TEST_F(InterProcessSharedTest, SessionAndStreamCommandsReachTheSessionsPseudoSocket) {
  Initialised();
  const auto seven = oxshared::CPseudoSocket::GetOrCreate(7);
  // Parameter 252 carries the session number. A negative flag leaves parameter 1 out altogether,
  // which differs from 0, where it is present and false.
  const auto process = [this](std::uint8_t commandClass, std::uint8_t type, std::uint32_t session, int flag) {
    auto command = Make(type, commandClass);
    command->AddParamUInt(252, session);
    if (flag >= 0) command->AddParamBool(1, flag != 0);
    endpoint->ProcessCommand(command);
  };
  LogCapture log;
  // Stream and remote-support commands are queued for the session's reader;
  // a session without a socket drops them quietly.
  process(4, 30, 7, -1);
  process(12, 31, 7, -1);
  process(4, 32, 8, -1);
  std::shared_ptr<oxhelper::BCommand> received;
  // Commands of classes 4 and 12 share one queue and come out in arrival order, 30 before 31. The
  // third Receive finds the queue empty and returns 4 instead of 1; the command for session 8 did
  // not stray into it.
  ASSERT_EQ(seven->Receive(received, false, {}), 1);
  EXPECT_EQ(received->GetCommandType(), 30);
  ASSERT_EQ(seven->Receive(received, false, {}), 1);
  EXPECT_EQ(received->GetCommandType(), 31);
  EXPECT_EQ(seven->Receive(received, false, {}), 4);
  for (const auto& [level, text] : log.Lines()) {
    EXPECT_EQ(text.find(L"ProcessStreamCommand"), std::wstring::npos) << "a command for an unknown session goes quietly";
  }

  // Session command 4 closes the session's socket with its parameter 1
  // (false when absent); other types and other sessions leave it open.
  process(2, 5, 7, 1);
  // Two near misses: the call above has the right session but type 5, this one has type 4 but
  // session 8. Socket 7 must remain in state 1 after both.
  process(2, 4, 8, 1);
  EXPECT_EQ(seven->GetState(), 1);
  process(2, 4, 7, -1);
  EXPECT_EQ(seven->GetState(), 3);
  EXPECT_FALSE(seven->GetCloseFlag());
  EXPECT_EQ(oxshared::CPseudoSocket::Find(7), nullptr);
  // A closed socket is no longer found under its number, so session 7 gets a new one. The test
  // still holds the old socket, so the two pointers cannot match by reuse of memory.
  const auto next = oxshared::CPseudoSocket::GetOrCreate(7);
  ASSERT_NE(next, seven);
  process(2, 4, 7, 1);
  EXPECT_EQ(next->GetState(), 3);
  EXPECT_TRUE(next->GetCloseFlag());
}

TEST_F(InterProcessSharedTest, GeneralStatisticsGoToTheNetworkSide) {
  const auto connector = Initialised();
  endpoint->SendGeneralStatistic(119, true);
  // The value's type selects the parameter that carries it: bool in 4, 64-bit integer in 3, text
  // in 5. Parameter 1 holds the statistic's number in all three cases.
  endpoint->SendGeneralStatistic(120, std::int64_t{-5});
  endpoint->SendGeneralStatistic(121, L"text");
  const auto sent = OfType(connector->Sent(), oxhelper::Control_Statistic);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].GetParamInt(1).second, 119);
  EXPECT_EQ(Bytes(sent[0].GetParam(4)), std::vector<std::uint8_t>{1});
  EXPECT_EQ(sent[0].GetParamUInt(253).second, 1u);
  EXPECT_EQ(sent[1].GetParamInt64(3).second, -5);
  EXPECT_EQ(sent[2].GetParamString(5).second, L"text");
  for (const auto& statistic : sent) EXPECT_EQ(statistic.GetParams().count(2), 0u);
}

TEST_F(InterProcessSharedTest, AMessageBoxGoesToTheGuiProcess) {
  // From a process other than the GUI (the GUI's own box would be processed locally).
  endpoint = MakeEndpoint(4);
  // The double is set up after the endpoint has been replaced, so that it serves the new endpoint
  // and not the fixture's first one.
  const auto connector = Initialised();
  endpoint->ShowMessageBox(L"first", L"second");
  const auto sent = OfType(connector->Sent(), oxhelper::Control_MessageBox);
  ASSERT_EQ(sent.size(), 1u);
  // The arguments swap places on the way: the first travels as parameter 3, the second as
  // parameter 2.
  EXPECT_EQ(sent[0].GetParamString(3).second, L"first");
  EXPECT_EQ(sent[0].GetParamString(2).second, L"second");
  EXPECT_EQ(sent[0].GetParamUInt(253).second, 2u);
}

TEST_F(InterProcessSharedTest, PushedSettingsNamesAndSecureNetworkDataReachTheirOwners) {
  Initialised();
  // Without a client settings object or a name cache nothing happens.
  auto setting = Make(oxhelper::Control_SettingValue, 1);
  setting->AddParamString(1, GK::Log_Level);
  setting->AddParamAny(2, SettingsValue(std::int32_t{70}), 5);
  endpoint->ProcessCommand(setting);
  endpoint->ProcessCommand(Make(oxhelper::Control_62, 1));

  const auto settings = MakeSettings();
  oxclientbase::SetClientSettingsInstance(settings);
  nameCache = std::make_shared<RecordingNameCache>();
  // The same command object is processed a second time; now that a settings object is installed,
  // the value 70 arrives in it.
  endpoint->ProcessCommand(setting);
  EXPECT_EQ(settings->GetInt(GK::Log_Level), 70);
  endpoint->ProcessCommand(Make(oxhelper::Control_62, 1));
  endpoint->ProcessCommand(Make(oxhelper::Control_NameCachePush, 1));
  // Exactly two calls also shows that the request sent before the cache existed was dropped and
  // not kept for later.
  ASSERT_EQ(nameCache->calls.size(), 2u);
  EXPECT_EQ(nameCache->calls[0].first, "request");
  EXPECT_EQ(nameCache->calls[1].first, "push");
  endpoint->ProcessCommand(Make(oxhelper::Control_80, 1));
  EXPECT_EQ(secureNetwork->received.size(), 1u);
}

TEST_F(InterProcessSharedTest, OverLocalTcpTheLoggingSettingsAreAdoptedInMebibytes) {
  struct Case {
    std::int32_t megabytes;
    const wchar_t* size;  // null: refused
  };
  // The size is multiplied by 1048576 and must fit an unsigned 32-bit number. 2048 gives
  // 2147483648, already too large for a signed one; 4095 gives 4293918720 and still fits; 4096
  // would give 4294967296, one past the maximum.
  const Case cases[] = {{1, L"size 1048576"}, {2048, L"size 2147483648"}, {4095, L"size 4293918720"},
                        {4096, nullptr}, {-1, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.megabytes);
    const auto target = std::make_shared<RecordingLoggingTarget>();
    oxhelper::SetLoggingSettingsTarget(target);
    const auto settings = MakeSettings();
    settings->SetProperty(GK::MaxLogFileSize, SettingsValue(c.megabytes), true, oxhelper::ChangedByLogic);
    settings->SetProperty(GK::Log_Level, SettingsValue(std::int32_t{200}), true, oxhelper::ChangedByLogic);
    settings->SetProperty(GK::Log_Directory, SettingsValue(std::wstring(L"/logs")), true, oxhelper::ChangedByLogic);
    // The values are in place before the endpoint is initialised, so the calls recorded first come
    // from adopting existing settings and not from change notifications.
    oxclientbase::SetClientSettingsInstance(settings);
    LogCapture log;
    Initialised(CProcessConnector::kConnectionTypeTcp);
    endpoint->OnIpcInitialized();
    std::vector<std::wstring> expected = {L"directory /logs"};
    // A refused size drops just its own entry; directory, suspension, level and state are still
    // applied, in this order.
    if (c.size) expected.push_back(c.size);
    expected.insert(expected.end(), {L"suspended 0", L"level 200", L"state " + std::to_wstring(settings->GetBool(GK::Logging))});
    EXPECT_EQ(target->calls, expected);
    // Compares both ways: the out-of-range message must appear for refused sizes and must be
    // absent for accepted ones.
    EXPECT_EQ(log.Contains(L"MaxLogFileSize " + std::to_wstring(c.megabytes) + L" out of range", 200), c.size == nullptr);
    // Later changes reach the logger at once.
    target->calls.clear();
    settings->SetProperty(GK::Log_Level, SettingsValue(std::int32_t{100}), true, oxhelper::ChangedByLogic);
    EXPECT_EQ(target->calls, std::vector<std::wstring>{L"level 100"});
    // The stop would wait for the close of a real TCP connection.
    endpoint->SetNetworkConnector(nullptr);
  }
}

TEST_F(InterProcessSharedTest, OverTheIntraProcessConnectionTheLoggingSettingsStayAlone) {
  const auto target = std::make_shared<RecordingLoggingTarget>();
  oxhelper::SetLoggingSettingsTarget(target);
  // Settings and target are both present, so the empty call list comes from the connection type
  // and not from a missing object.
  oxclientbase::SetClientSettingsInstance(MakeSettings());
  ConnectToHub();
  EXPECT_TRUE(target->calls.empty());
}

TEST_F(InterProcessSharedTest, TheEndpointIsTheUserSettingsChannelWhileItLives) {
  const std::shared_ptr<oxshared::IUserSettingsChannel> channel = oxshared::GetUserSettingsChannel();
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->GetOwnProcessType(), 2u);
  EXPECT_EQ(channel->GetBroadcastProcessMask(0), 0xFCFFCu);
  const auto connector = Initialised();
  channel->SendGeneralStatistic(119, 1);
  channel->SendCommand(Make(44, 1), 4);
  EXPECT_EQ(OfType(connector->Sent(), oxhelper::Control_Statistic).size(), 1u);
  EXPECT_EQ(OfType(connector->Sent(), oxhelper::Control_MainWindow).size(), 1u);

  std::weak_ptr<TestClientEndpoint> weak = endpoint;
  endpoint->SetNetworkConnector(nullptr);
  endpoint->StopCommunication(1);
  // The local channel pointer is still held at this point, so the expiry shows that holding the
  // channel does not own the endpoint either. A fresh lookup then returns null.
  endpoint.reset();
  EXPECT_TRUE(weak.expired()) << "the registration does not keep the endpoint alive";
  EXPECT_FALSE(oxshared::GetUserSettingsChannel());
}

}  // namespace
}  // namespace oxtest::inter_process_shared_test
