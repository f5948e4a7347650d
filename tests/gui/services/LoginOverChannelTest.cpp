// The accepting login over the real session socket, GUI endpoint and hub: the
// partner's commands come through the session's IPC handler, and the login's
// visibility question goes to its own GUI, whose main-window handler answers.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "authentication/CLoginServer.h"
#include "authentication/LoginManager.h"
#include "core/commands/BCommand.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "gui/services/MainWindowGuiCommandHandler.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/INetworkSideChannel.h"
#include "ipc/IPCHandler.h"
#include "tests/gui/channel/GuiEndpointFixture.h"

namespace oxtest::login_over_channel_test {
namespace {

using oxhelper::BCommand;
constexpr std::uint32_t kSession = 41;

// The network session: plays the partner of the login through its IPC
// handler, on the hub's thread.
class PartnerSession : public RecordingHandlerSession {
 public:
  PartnerSession(CallLog& log) : RecordingHandlerSession(log, kSession, static_cast<std::int32_t>(oxplatform::GetUserId())) {}

  void ProcessWithOXCommandSender(const HubCommand& command) override {
    if (!command || command->GetCommandClass() != 4) return;
    {
      std::lock_guard lock(mutex);
      received.push_back(command->GetCommandType());
      if (command->GetCommandType() == 5) result = *command;
    }
    auto handler = this->handler.lock();
    if (!handler) return;
    if (command->GetCommandType() == 53) {
      auto banner = std::make_shared<BCommand>(53);
      banner->SetCommandClass(4);
      const std::string text("OX 015.000\0\0", 12);
      banner->AddParam(1, text.data(), text.size());
      handler->SendCommand(banner, 2, false);
    } else if (command->GetCommandType() == 49) {
      auto info = std::make_shared<BCommand>(49);
      info->SetCommandClass(4);
      info->AddParamInt(2, visibleModeType);
      handler->SendCommand(info, 2, false);
    }
  }
  std::vector<int> Received() {
    std::lock_guard lock(mutex);
    return received;
  }

  std::weak_ptr<oxnetwork::IPCHandler> handler;
  std::int32_t visibleModeType = 10;
  std::mutex mutex;
  std::vector<int> received;
  std::optional<BCommand> result;
};

// The process's channel, reporting the GUI as running.
class GuiRunningChannel : public oxshared::INetworkSideChannel {
 public:
  bool SendCommand(const BCommand& command, std::uint32_t processTypes, ReplyCallback callback,
                   std::uint32_t timeoutSeconds) override {
    return inner->SendCommand(command, processTypes, std::move(callback), timeoutSeconds);
  }
  std::uint32_t GetOwnProcessType() const override { return inner->GetOwnProcessType(); }
  std::uint32_t GetRunningProcessTypes() const override { return inner->GetRunningProcessTypes() | 2; }
  std::uint32_t GetConnectedProcessTypes() const override { return inner->GetConnectedProcessTypes(); }
  std::shared_ptr<oxshared::INetworkSideChannel> inner = oxshared::GetProcessNetworkSideChannel();
};

class LoginOverChannelTest : public GuiEndpointFixture {
 protected:
  void StartHubWithSession() {
    MakeHub(service.io);
    oxnetwork::HubCollaborators collaborators;
    collaborators.terminalServer = terminalServer;
    auto table = std::make_shared<RecordingSessionTable>();
    std::weak_ptr<oxnetwork::CInterProcessNetwork> weakHub = hub;
    handler = std::make_shared<oxnetwork::IPCHandler>(
        *session, [weakHub]() -> std::shared_ptr<oxnetwork::CInterProcessNetwork> { return weakHub.lock(); });
    session->handler = handler;
    oxnetwork::ChannelSession entry;
    entry.osSessionId = static_cast<std::int32_t>(oxplatform::GetUserId());
    entry.ipcHandler = handler;
    table->sessions[kSession] = entry;
    collaborators.sessionTable = table;
    hub->RegisterCollaborators(collaborators);
    MakeEndpoint();
    Start();
    ASSERT_EQ(endpoint->GetState(), 3);
  }
  void TearDown() override {
    if (login) {
      if (auto socket = oxshared::CPseudoSocket::Find(kSession)) socket->Close(false);
      login->Close();
    }
    login.reset();
    GuiEndpointFixture::TearDown();
  }

  CallLog calls;
  std::shared_ptr<PartnerSession> session = std::make_shared<PartnerSession>(calls);
  std::shared_ptr<oxnetwork::IPCHandler> handler;
  std::shared_ptr<oxshared::CLoginServer> login;
};

TEST_F(LoginOverChannelTest, ThePartnerIsAdmittedWhenItsOwnGuiSaysTheAppIsVisible) {
  StartHubWithSession();
  const auto mainWindow = oxgui::MainWindowGuiCommandHandler::Create(endpoint);
  auto clientSettings = std::make_shared<oxclientbase::ClientSettings>(
      oxhelper::PropertyFlags{1, 0}, oxclientbase::ClientSettings::ConverterList{}, 0);
  clientSettings->SetProperty(oxclientbase::ClientSettingsKeys::Security_AcceptIncoming, SettingsValue(true), true,
                              oxhelper::ChangedByLogic);
  oxshared::LoginCollaborators collaborators;
  collaborators.channel = std::make_shared<GuiRunningChannel>();
  collaborators.clientSettings = clientSettings;
  collaborators.userSettings = clientSettings;
  collaborators.timers = timers->Factory();
  auto registry = std::make_shared<oxshared::LoginManager>();
  login = oxshared::CLoginServer::Create({}, nullptr, collaborators);
  login->SetRegistry(registry);
  auto incoming = std::make_shared<BCommand>(1);
  incoming->SetCommandClass(2);
  incoming->AddParamInt(252, kSession);
  incoming->AddParamUInt(1, 777000);
  ASSERT_TRUE(login->ConnectionIncoming(incoming, kSession));

  // Admitted, the partner is authenticated next: the user is asked about it
  // in the GUI's dialog.
  ASSERT_TRUE(Eventually([&] { return endpoint->SentOf(1, 93).size() == 1; }));
  bool asked = false;
  for (const auto& sent : endpoint->SentOf(1, 44)) asked |= sent.command->GetParamInt(1).second == 2;
  EXPECT_TRUE(asked);
  EXPECT_EQ(endpoint->SentOf(1, 93)[0].command->GetParamVectorOfString(5).second,
            std::vector<std::wstring>{L"777000"});
  // The partner leaves before the user answers: the session's end cancels the
  // login, which closes the dialog and leaves the registry.
  login->Cancel();
  ASSERT_TRUE(Eventually([&] { return !registry->FindLogin(kSession); }));
  const auto dialogs = endpoint->SentOf(1, 93);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].command->GetParamInt(7).second, 0);
  // A refusal (5) may still reach the partner or not, as the cancel and the
  // closing socket race; an acceptance never.
  const std::vector<int> received = session->Received();
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(std::vector<int>(received.begin(), received.begin() + 2), (std::vector<int>{53, 49}));
  EXPECT_LE(received.size(), 3u);
  {
    std::lock_guard lock(session->mutex);
    if (session->result) EXPECT_NE(session->result->GetParamInt(2), std::make_pair(1u, std::int32_t{1}));
  }
  EXPECT_TRUE(log.Contains(L"CLoginServer::CheckIfConnectionIsAllowed()"));
  EXPECT_FALSE(log.Contains(L"GUI check timed out or cancelled"));
  // No admission check refused it (the cancelled question's own denial aside).
  for (const wchar_t* refusal : {L"connection denied", L"connections denied", L"denied, because"}) {
    EXPECT_FALSE(log.Contains(refusal)) << refusal;
  }
  // Its cancellation ends the session on the network side.
  EXPECT_TRUE(Eventually([&] { return !session->endReasons.empty(); }));
}

}  // namespace
}  // namespace oxtest::login_over_channel_test
