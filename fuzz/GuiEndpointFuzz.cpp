// Feeds commands from the network side into the GUI side's endpoint after its
// handshake with the network-side hub, with the GUI's handlers registered
// (main window, proxy control, incoming-session logins, the name cache, the
// endpoint's own) and the GUI's user settings installed.
//
// The input is a sequence of records: one byte picks the command class (1,
// 2, 3, 6 or 26, by the byte modulo 5), then a command's wire form
// (BCommand::TryDeserialize). Each command is processed as the endpoint
// processes what it receives, and the hub's work runs after it. Only the
// specified answers may leave the endpoint: the settings-change command (3),
// the main-window answer (44), the name push (63, to the per-session
// processes) and the initialisation answer to a peer's initialisation (2);
// the target traps on anything else.

#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "authentication/IIncomingLoginMaker.h"
#include "authentication/IIncomingLoginOwner.h"
#include "authentication/LoginManager.h"
#include "core/commands/BCommand.h"
#include "core/settings/MachineSettings.h"
#include "core/settings/UserSettingsGUI.h"
#include "core/settings/UserSettingsInstance.h"
#include "fuzz/FuzzSupport.h"
#include "gui/services/CNameCacheGUI.h"
#include "gui/services/IpcSessionIncomingServerHandler.h"
#include "gui/services/MainWindowGuiCommandHandler.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/CIntraProcessConnectorServer.h"
#include "network/session/CConnectParam.h"
#include "network/session/IConnectParamOwner.h"
#include "platform/AppHome.h"
#include "tests/support/RecordingGuiEndpoint.h"
#include "tests/support/RecordingNetworkSideChannel.h"
#include "tests/support/ScriptedChannelClient.h"

namespace oxfuzz::gui_endpoint_fuzz {

namespace {

constexpr std::size_t kMaxCommands = 64;
constexpr std::uint8_t kClasses[] = {1, 2, 3, 6, 26};

class NoParamOwner : public oxshared::IConnectParamOwner {
 public:
  void RegisterConnectParam(const std::shared_ptr<oxshared::CConnectParam>&) override {}
  std::shared_ptr<oxshared::INetworkSideChannel> GetNetworkSideChannel() override { return nullptr; }
};

class FuzzLogin : public oxshared::ILoginRegistryEntry {
 public:
  explicit FuzzLogin(std::int32_t sessionId)
      : m_param(oxshared::CConnectParam::Create(std::make_shared<NoParamOwner>(), 1, false)) {
    m_param->SetSessionID(sessionId);
  }
  std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const override { return m_param; }
  void Cancel() override {}

 private:
  std::shared_ptr<oxshared::CConnectParam> m_param;
};

class FuzzLoginMaker : public oxshared::IIncomingLoginMaker {
 public:
  std::shared_ptr<oxshared::ILoginRegistryEntry> Start(const std::shared_ptr<oxhelper::BCommand>&,
                                                     std::int32_t sessionId, std::int32_t,
                                                     const std::weak_ptr<oxshared::IIncomingLoginOwner>&,
                                                     const std::shared_ptr<oxshared::IRemoteSupportAccessFunctions>&)
      override {
    return std::make_shared<FuzzLogin>(sessionId);
  }
};

class FuzzLoginOwner : public oxshared::IIncomingLoginOwner {
 public:
  bool ChangeToServerMode(const std::shared_ptr<oxshared::CPseudoSocket>&,
                          const std::shared_ptr<oxshared::CConnectParam>&) override {
    return false;
  }
  std::shared_ptr<oxshared::IRemoteSupportAccessFunctions> CreateRemoteSupportAccessFunctions() override {
    return nullptr;
  }
};

// Once, before the first input: a home of its own, the name cache, and the
// console session as the current one (so that a departed per-session
// process's password is handed on).
bool SetUpOnce() {
  oxfuzz::QuietLogging();
  namespace fs = std::filesystem;
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  oxplatform::AppHome::SetRoot(base / ("ox-fuzz-gui-" + std::to_string(::getpid())));
  oxgui::CNameCacheGUI::Create();
  oxshared::UserSettings::SetSessionIdQueries([] { return 1; }, [] { return 1; });
  return true;
}

bool IsSpecifiedAnswer(const oxtest::RecordingGuiEndpoint::Sent& sent) {
  if (sent.command->GetCommandClass() != 1) return false;
  switch (sent.command->GetCommandType()) {
    case 2:
    case 44:
      return true;
    case 3:
      return sent.mask == 1;
    case 63:
      return sent.mask == 4;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = SetUpOnce();
  (void)once;
  static const auto machineSettings = std::make_shared<oxnetwork::MachineSettings>();
  // Values stay in memory: these settings were never loaded from storage.
  UserSettingsInstance.Set(std::make_shared<oxgui::UserSettingsGUI>());

  boost::asio::io_context io;
  const auto pump = [&io] { oxtest::ScriptedChannelClient::Pump(io); };
  auto hub = oxnetwork::CInterProcessNetwork::Create(machineSettings, io);
  oxinterprocessbase::ClientEndpointCollaborators collaborators;
  collaborators.service = &io;
  auto endpoint = oxtest::RecordingGuiEndpoint::Make(collaborators);
  endpoint->ConnectIntraProcess(*hub->GetIntraProcessServer());
  pump();
  if (endpoint->GetState() != 3) __builtin_trap();
  oxinterprocessbase::InterProcessBase::SetSharedInstance(endpoint);
  const auto mainWindow = oxgui::MainWindowGuiCommandHandler::Create(endpoint);
  const auto owner = std::make_shared<FuzzLoginOwner>();
  const auto incoming = oxgui::IpcSessionIncomingServerHandler::Create(
      endpoint, owner, std::make_shared<FuzzLoginMaker>(), std::make_shared<oxshared::LoginManager>());
  endpoint->ClearSent();

  oxfuzz::SelectedCommands records(data, size, kMaxCommands);
  while (const auto record = records.Next()) {
    record->command->SetCommandClass(kClasses[record->selector % sizeof kClasses]);
    endpoint->ProcessCommand(record->command);
    pump();
  }
  for (const auto& sent : endpoint->SentCommands()) {
    if (!IsSpecifiedAnswer(sent)) __builtin_trap();
  }

  oxinterprocessbase::InterProcessBase::SetSharedInstance(nullptr);
  endpoint->Shutdown(1);
  hub->Stop();
  pump();
  UserSettingsInstance.Reset();
  return 0;
}

}  // namespace oxfuzz::gui_endpoint_fuzz
