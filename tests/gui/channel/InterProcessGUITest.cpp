#include "gui/channel/InterProcessGUI.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/ProductVersion.h"
#include "core/settings/CEventHub.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/OXMacEventHandler.h"
#include "core/settings/UserSettingsChannel.h"
#include "core/settings/UserSettingsKeys.h"
#include "gui/channel/IMessageBoxHandlerGUI.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/ControlCommandType.h"
#include "platform/NotificationCenter.h"
#include "platform/UserInfo.h"
#include "tests/gui/channel/GuiEndpointFixture.h"
#include "tests/ipc/ClientEndpointFixture.h"
#include "tests/support/Eventually.h"

namespace oxtest::inter_process_gui_test {

namespace {

namespace ck = oxclientbase::ClientSettingsKeys;
namespace uk = oxshared::UserSettingsKeys;
using oxhelper::BCommand;

class RecordingSecureNetwork : public oxinterprocessbase::ISecureNetworkChannel {
 public:
  void HandleBCmdCallback(const oxinterprocessbase::ChannelCommandPtr&) override {}
  void HandleAcknowledge(const oxinterprocessbase::ChannelCommandPtr& command) override {
    acknowledged.push_back(command->GetCommandType());
  }
  std::vector<int> acknowledged;
};

class RecordingBoxes : public oxgui::IMessageBoxHandlerGUI {
 public:
  void CloseAllMessageBoxes() override { calls.push_back(L"close all"); }
  void ShowSimpleMessageBox(const std::wstring& text, const std::wstring& caption, std::int32_t option1,
                            std::int32_t option2) override {
    calls.push_back(text + L"|" + caption + L"|" + std::to_wstring(option1) + L"|" + std::to_wstring(option2));
  }
  std::vector<std::wstring> calls;
};

class InterProcessGUITest : public GuiEndpointFixture {
 protected:
  void TearDown() override {
    GuiEndpointFixture::TearDown();
    oxgui::SetMessageBoxHandlerGUI(nullptr);
    oxshared::UserSettings::SetSessionIdQueries({}, {});
    oxclientbase::SetClientSettingsInstance(nullptr);
  }
  // Advances the timers from a thread of its own until the start returns.
  void StartWhileTheClockRuns() {
    std::atomic<bool> returned{false};
    std::thread clock([&] {
      while (!returned.load()) {
        timers->Advance(boost::posix_time::seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    endpoint->StartIntraProcessConnection();
    returned.store(true);
    clock.join();
  }
};

TEST_F(InterProcessGUITest, StartWithoutHubReturnsAtOnce) {
  MakeEndpoint();
  endpoint->StartIntraProcessConnection();
  EXPECT_EQ(endpoint->GetState(), 0);
  EXPECT_FALSE(log.Contains(L"Starting intra process connection"));
}

// The start with the hub: the GUI's initialisation request as the hub
// records it, and the answer's service flag in the user settings.
TEST_F(InterProcessGUITest, TheStartRegistersTheGuiWithTheHub) {
  settings->SetProperty(uk::GUI_StartedByService, true, false, oxhelper::ChangedByUser);
  settings->SetProperty(ck::HideOnlineStateOfOX, true, false, oxhelper::ChangedByUser);
  // Read now: the hub's settings reach the GUI's during the handshake.
  const std::uint32_t capabilities = oxhelper::GetSupportedFeatures(*settings);
  MakeHub(service.io);
  MakeEndpoint();
  Start();
  EXPECT_EQ(endpoint->GetState(), 3);
  EXPECT_EQ(endpoint->GetInitialisedEvent().GetState(), 1);
  EXPECT_TRUE(log.Contains(L"Starting intra process connection", 100));

  const auto inits = endpoint->SentOf(1, oxhelper::Control_InitIPC);
  ASSERT_EQ(inits.size(), 1u);
  const BCommand& init = *inits[0].command;
  EXPECT_EQ(init.GetParamString(9).second, L"11");
  EXPECT_EQ(init.GetParamString(10).second, L"0");
  EXPECT_EQ(init.GetParamString(11).second, L"71671");
  const oxnetwork::ChannelClientDescription& described = terminalServer->lastDescription;
  EXPECT_EQ(described.version, oxhelper::GetVersionString());
  EXPECT_EQ(described.productCode, L"OXKQ");
  EXPECT_EQ(described.language, L"en-test");
  EXPECT_TRUE(described.hideOnlineState);
  EXPECT_EQ(described.capabilities1, capabilities);
  EXPECT_EQ(described.capabilities1 & 0x00100000u, 0x00100000u);  // the hidden online state
  EXPECT_EQ(described.capabilities2, oxhelper::GetExtendedFeatures(0));
  // The hub's answer says the GUI was not started by the service.
  EXPECT_FALSE(settings->GetBool(uk::GUI_StartedByService));

  // The start returns only after the handshake's last command, the connected
  // notice, has gone: nothing of the handshake is sent behind the caller's back.
  const auto connected = endpoint->SentOf(1, oxhelper::Control_IPC_Connected);
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].initialisedState, 0);
}

// A hub that never answers does not keep the start waiting: after 16 s on the
// timer seam the start is aborted.
TEST_F(InterProcessGUITest, StartGivesUpOnAHubThatNeverAnswers) {
  MakeHub(idleHubIo);
  MakeEndpoint();
  StartWhileTheClockRuns();
  EXPECT_EQ(endpoint->GetState(), 0);
  EXPECT_EQ(endpoint->GetInitialisedEvent().GetState(), 4);
  EXPECT_TRUE(log.Contains(
      L"InterProcessGUI::StartIntraProcessConnection(): handshake not completed after 16 s, aborting", 400));
  const auto delays = timers->RequestedDelays();
  EXPECT_NE(std::find(delays.begin(), delays.end(), boost::posix_time::seconds(16)), delays.end());
}

// A close during the handshake sets state 0 but releases nobody; the time
// limit does. The clock runs only once the close has happened.
TEST_F(InterProcessGUITest, ACloseDuringTheHandshakeDoesNotFreezeTheStart) {
  MakeHub(idleHubIo);
  MakeEndpoint();
  std::atomic<bool> returned{false};
  bool sawHandshake = false;
  bool sawClose = false;
  std::thread closer([&] {
    sawHandshake = Eventually([this] { return endpoint->GetState() == 2; });
    if (sawHandshake) {
      boost::asio::post(service.io, [this] { endpoint->OnConnectionClosed(); });
      sawClose = Eventually([this] { return endpoint->GetState() == 0; });
    }
    // The start still waits here; only the time limit releases it.
    while (!returned.load()) {
      timers->Advance(boost::posix_time::seconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  endpoint->StartIntraProcessConnection();
  returned.store(true);
  closer.join();
  EXPECT_TRUE(sawHandshake);
  EXPECT_TRUE(sawClose);
  EXPECT_EQ(endpoint->GetState(), 0);
  EXPECT_EQ(endpoint->GetInitialisedEvent().GetState(), 4);
  EXPECT_TRUE(log.Contains(L"handshake not completed after 16 s, aborting", 400));
}

// The limit belongs to the start: one that completed leaves nothing armed.
TEST_F(InterProcessGUITest, ACompletedStartLeavesNoTimeLimitBehind) {
  StartWithHub();
  timers->Advance(boost::posix_time::seconds(20));
  ASSERT_TRUE(Eventually([this] { return timers->PendingWaits() == 0; }));
  EXPECT_EQ(endpoint->GetState(), 3);
  EXPECT_FALSE(log.Contains(L"handshake not completed"));
}

TEST_F(InterProcessGUITest, AServiceOfAnotherVersionReleasesTheWaitingStart) {
  MakeHub(idleHubIo);
  MakeEndpoint();
  auto notice = Command(1, oxhelper::Control_DisconnectIPC);
  notice->AddParamInt(1, 8);
  notice->AddParamString(3, L"10");
  notice->AddParamString(4, L"0");
  notice->AddParamString(5, L"1234");
  std::thread network([&] {
    ASSERT_TRUE(Eventually([this] { return endpoint->GetState() == 2; }));
    boost::asio::post(service.io, [&] { endpoint->ProcessControlCommand(notice); });
  });
  endpoint->StartIntraProcessConnection();
  network.join();
  EXPECT_TRUE(log.Contains(L"IPC disconnected because service sVersion different. Service sVersion is 10.0.1234. "
                           L"Own sVersion is 11.0.71671",
                           300));
  EXPECT_EQ(endpoint->GetState(), 0);
  EXPECT_EQ(endpoint->GetInitialisedEvent().GetState(), 4);
  EXPECT_EQ(endpoint->GetNetworkConnector(), nullptr);
}

// A per-session process that went away leaves its session password for the
// next one, only in the console session and only for mask 4.
TEST_F(InterProcessGUITest, APeerThatLeftHandsOnTheSessionPasswordOnlyInTheConsoleSession) {
  StartWithHub();
  struct Case {
    std::int32_t currentSession;
    std::int32_t consoleSession;
    std::uint32_t mask;
    bool copied;
  };
  for (const Case& c : {Case{0, 501, 4, false}, Case{1, 1, 2, false}, Case{1, 1, 4, true}}) {
    SCOPED_TRACE(testing::Message() << c.currentSession << " " << c.consoleSession << " " << c.mask);
    settings->SetProperty(ck::Temp_SessionIdForceAutoStart_GUI, std::int32_t{5}, false, oxhelper::ChangedByUser);
    settings->SetProperty(uk::SessionPasswordText, std::wstring(L"pw"), false, oxhelper::ChangedByUser);
    settings->SetProperty(ck::Predefined_Session_Password_Text, std::wstring(L""), false, oxhelper::ChangedByUser);
    oxshared::UserSettings::SetSessionIdQueries([c] { return c.currentSession; }, [c] { return c.consoleSession; });
    auto notice = Command(1, oxhelper::Control_DisconnectIPC);
    notice->AddParamInt(1, 2);
    notice->AddParamUInt(2, c.mask);
    endpoint->ProcessControlCommand(notice);
    EXPECT_EQ(settings->GetInt(ck::Temp_SessionIdForceAutoStart_GUI), c.copied ? -1 : 5);
    EXPECT_EQ(settings->GetString(ck::Predefined_Session_Password_Text), c.copied ? L"pw" : L"");
    EXPECT_EQ(endpoint->GetState(), 3);
  }
}

// Session command 4 switches the session's pseudo socket and fires event
// 1010, whose value is 1 when parameter 6 is present and 0.
TEST_F(InterProcessGUITest, ThePseudoSocketSwitchFiresEvent1010) {
  StartWithHub();
  auto macHandler = std::make_shared<oxgui::OXMacEventHandler>();
  oxgui::OXMacEventHandler::RegisterMacEventHandler(macHandler);
  std::vector<std::int64_t> notified;
  const auto token = oxplatform::NotificationCenter::DefaultCenter().AddObserver(
      "OXEventSessionTerminateNotification", [&](const oxplatform::Notification&) { notified.push_back(1); });
  std::vector<std::pair<std::int32_t, std::int32_t>> fired;
  boost::signals2::scoped_connection connection = oxshared::CEventHub::GetInstance()->ConnectEvent(
      oxshared::EventSessionTerminated,
      [&](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& properties) {
        fired.emplace_back(properties->GetInt(1000), properties->GetInt(1050));
      });

  struct Case {
    bool withParameter6;
    std::int32_t expected;
  };
  for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
    fired.clear();
    const auto socket = oxshared::CPseudoSocket::GetOrCreate(7);
    auto command = Command(2, 4);
    command->AddParamInt(252, 7);
    command->AddParamInt(7, 0);
    if (c.withParameter6) command->AddParamInt(6, 0);
    endpoint->ProcessSessionCommand(command);
    EXPECT_TRUE(socket->IsClosingOrClosed());
    EXPECT_EQ(oxshared::CPseudoSocket::Find(7), nullptr);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], std::make_pair(7, c.expected));
  }
  EXPECT_EQ(notified.size(), 2u);
  oxplatform::NotificationCenter::DefaultCenter().RemoveObserver(token);
  oxgui::OXMacEventHandler::UnregisterMacEventHandler(macHandler.get());
}

// A failed read, by the state it finds and the connector it happens on: a TCP
// connector still authenticating releases the start; a loss later leaves the
// endpoint unconnected, the waiting start untouched.
TEST_F(InterProcessGUITest, AFailedReadEndsTheConnectionByItsState) {
  using oxhelper::CProcessConnector;
  struct Case {
    int state;
    int connectionType;  // -1: no connector
    bool authenticated;
    int stateAfter;
    int eventAfter;
    bool dropped;
    const wchar_t* line;
  };
  const Case cases[] = {
      {2, CProcessConnector::kConnectionTypeTcp, false, 0, 4, true,
       L"InterProcessGUI::EventReadFailed(): Read failed while initializing. Starting IntraProcess-Connection"},
      {2, CProcessConnector::kConnectionTypeIntraProcess, true, 0, 0, true, nullptr},
      {3, CProcessConnector::kConnectionTypeIntraProcess, true, 0, 0, true, nullptr},
      {0, -1, false, 0, 0, false, L"InterProcessGUI::EventReadFailed(): Read failed after initializing. Terminate Process!"},
  };
  MakeEndpoint();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << c.connectionType);
    log.Clear();
    endpoint->GetInitialisedEvent().Reset();
    std::shared_ptr<endpointtest::FakeConnector> connector;
    if (c.connectionType >= 0) {
      connector = endpointtest::FakeConnector::Create(service.io, c.connectionType);
      connector->SetIPCAuthStatus(c.authenticated ? CProcessConnector::IPCAuth_Authenticated
                                                  : CProcessConnector::IPCAuth_None);
      endpoint->SetNetworkConnector(connector);
    }
    endpoint->SetState(c.state);
    endpoint->EventReadFailed();
    EXPECT_EQ(endpoint->GetState(), c.stateAfter);
    EXPECT_EQ(endpoint->GetInitialisedEvent().GetState(), c.eventAfter);
    EXPECT_EQ(endpoint->GetNetworkConnector() == nullptr, c.dropped || !connector);
    if (c.line) EXPECT_TRUE(log.Contains(c.line, 400));
    endpoint->SetNetworkConnector(nullptr);
  }

  // A failed connect releases the waiting start.
  endpoint->GetInitialisedEvent().Reset();
  endpoint->SetState(1);
  endpoint->EventConnectFailed();
  EXPECT_EQ(endpoint->GetState(), 0);
  EXPECT_EQ(endpoint->GetInitialisedEvent().GetState(), 4);
}

TEST_F(InterProcessGUITest, ACommandOfAClassNoHandlerTakesIsLoggedAndDropped) {
  StartWithHub();
  endpoint->ProcessClass6Command(Command(6, 9));
  EXPECT_TRUE(log.Contains(L"InterProcessGUI::ProcessCommandForCommandClass: Command 9 for class 6 not handled !", 200));
  EXPECT_TRUE(endpoint->SentCommands().empty());
}

TEST_F(InterProcessGUITest, TerminateProcessFromAPeerLeavesTheApplicationRunning) {
  StartWithHub();
  endpoint->ProcessControlCommand(Command(1, oxhelper::Control_TerminateProcess));
  EXPECT_EQ(endpoint->GetState(), 3);
  EXPECT_NE(endpoint->GetNetworkConnector(), nullptr);
}

// Settings changes from the network side go to the GUI's own user settings,
// never to the process's client settings, and are always taken here.
TEST_F(InterProcessGUITest, ASettingKeptInMemoryIsAnsweredWithTheOwnValue) {
  StartWithHub();
  const auto bytes = [](std::uint8_t b) {
    const std::uint8_t data[] = {b, b};
    return SettingsValue(oxhelper::CByteArrayWrapper(data, sizeof data).ToByteArrayTuple());
  };
  const auto received = [&](std::uint8_t b) {
    auto command = Command(1, oxhelper::Control_SettingValue);
    command->AddParamString(1, ck::CKQPasswordData);
    command->AddParamAny(2, bytes(b), 5);
    return command;
  };

  // The stored value (the domains' value) in effect: B is taken, nothing is sent.
  endpoint->ProcessControlCommand(received(0xB));
  EXPECT_TRUE(oxhelper::SettingsValueEquals(settings->GetValue(ck::CKQPasswordData), bytes(0xB)));
  EXPECT_TRUE(endpoint->SentCommands().empty());

  // A held in memory only: C is not taken, A goes back to the network side.
  settings->SetProperty(ck::CKQPasswordData, bytes(0xA), true, oxhelper::ChangedByUser);
  endpoint->ClearSent();
  endpoint->ProcessControlCommand(received(0xC));
  EXPECT_TRUE(oxhelper::SettingsValueEquals(settings->GetValue(ck::CKQPasswordData), bytes(0xA)));
  const auto answers = endpoint->SentOf(1, oxhelper::Control_SettingValue);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].mask, 1u);
  EXPECT_EQ(answers[0].command->GetParamString(1).second, ck::CKQPasswordData);
  EXPECT_TRUE(oxhelper::SettingsValueEquals(answers[0].command->GetParamAny(2, 5).second, bytes(0xA)));
  const oxhelper::ByteArrayTuple descriptor = answers[0].command->GetParam(5);
  EXPECT_EQ(std::vector<std::uint8_t>(descriptor.second.get(), descriptor.second.get() + descriptor.first),
            (std::vector<std::uint8_t>{0, 0, 0, 0, 0x20, 0, 0, 0}));
  endpoint->ClearSent();

  // No user settings: handled all the same (the client settings stay as they are), nothing sent.
  const auto machine = std::make_shared<oxnetwork::MachineSettings>();
  oxclientbase::SetClientSettingsInstance(machine);
  const SettingsValue before = machine->GetValue(ck::CKQPasswordData);
  UserSettingsInstance.Reset();
  endpoint->ProcessControlCommand(received(0xD));
  EXPECT_TRUE(oxhelper::SettingsValueEquals(machine->GetValue(ck::CKQPasswordData), before));
  EXPECT_TRUE(endpoint->SentCommands().empty());
  EXPECT_FALSE(log.Contains(L"InterProcessBase::ProcessControlCommand Command 3 not handled"));
}

TEST_F(InterProcessGUITest, TheSecureNetworkIsHeldUntilTheStopWhichClosesTheMessageBoxes) {
  const auto secureNetwork = std::make_shared<RecordingSecureNetwork>();
  const auto boxes = std::make_shared<RecordingBoxes>();
  oxgui::SetMessageBoxHandlerGUI(boxes);
  MakeHub(service.io);
  auto collaborators = Collaborators();
  collaborators.secureNetwork = [secureNetwork] { return secureNetwork; };
  endpoint = RecordingGuiEndpoint::Make(collaborators);
  Start();
  EXPECT_EQ(endpoint->GetSecureNetwork(), secureNetwork);
  endpoint->ProcessControlCommand(Command(1, oxhelper::Control_76));
  EXPECT_EQ(secureNetwork->acknowledged, std::vector<int>{76});

  endpoint->ShowMessageBox(L"text", L"caption");
  endpoint->Shutdown(oxhelper::DisconnectReason_UserEnd);
  EXPECT_EQ(boxes->calls, (std::vector<std::wstring>{L"text|caption|0|0", L"close all"}));
  EXPECT_EQ(endpoint->GetSecureNetwork(), nullptr);
  endpoint->ProcessControlCommand(Command(1, oxhelper::Control_76));
  EXPECT_EQ(secureNetwork->acknowledged.size(), 1u);
}

// A per-session process that joins gets every user setting from the GUI.
TEST_F(InterProcessGUITest, APerSessionProcessThatJoinsGetsTheUserSettings) {
  StartWithHub();
  ScriptedChannelClient desktop(service.io);
  ASSERT_TRUE(JoinAsPerSessionProcess(desktop));
  // The hub sends its machine settings too; the GUI's carry its process type (243).
  const auto fromTheGui = [&] {
    std::vector<std::wstring> names;
    for (const auto& setting : desktop.All(1, 3)) {
      if (setting->GetParamUInt(243).second == 2) names.push_back(setting->GetParamString(1).second);
    }
    return names;
  };
  ASSERT_TRUE(Eventually([&] { return fromTheGui().size() > 10; }));
  const std::vector<std::wstring> names = fromTheGui();
  EXPECT_NE(std::find(names.begin(), names.end(), std::wstring(uk::SessionPasswordText)), names.end());
}

// Create builds the whole endpoint or throws, leaving nothing registered.
TEST_F(InterProcessGUITest, CreateThrowsTheSystemErrorAndLeavesNoEndpoint) {
  auto collaborators = Collaborators();
  collaborators.timers = [](boost::asio::io_context&) -> std::unique_ptr<oxhelper::IDeadlineTimer> {
    throw boost::system::system_error(boost::system::errc::make_error_code(boost::system::errc::resource_unavailable_try_again));
  };
  oxshared::SetUserSettingsChannel(nullptr);
  EXPECT_THROW(oxgui::InterProcessGUI::Create(2, {}, collaborators), boost::system::system_error);
  EXPECT_EQ(oxshared::GetUserSettingsChannel(), nullptr);

  const auto made = oxgui::InterProcessGUI::Create(2, {}, Collaborators());
  EXPECT_NE(oxshared::GetUserSettingsChannel(), nullptr);
  EXPECT_EQ(made->GetSubclassCode(), 71);
  EXPECT_FALSE(made->StartCommunication(std::nullopt, false, false, nullptr, 0));
}

}  // namespace

}  // namespace oxtest::inter_process_gui_test
